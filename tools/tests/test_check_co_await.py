"""Cases for tools/check-co-await: the shapes g++ 12 destroys twice are flagged, the remedies and
temporaries without destructors pass."""

import importlib.machinery
import importlib.util
import os
import tempfile
import textwrap
import unittest

TOOL = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "check-co-await")
loader = importlib.machinery.SourceFileLoader("check_co_await", TOOL)
spec = importlib.util.spec_from_loader("check_co_await", loader)
check = importlib.util.module_from_spec(spec)
loader.exec_module(check)

# Declarations the cases call, as a project header would hold them.
HEADER = """
using DataTypes = std::uint32_t;
enum class Mode { a, b };
awaitable<void> takeString(std::string value);
awaitable<void> takeRef(const std::string& value);
awaitable<void> takeView(std::string_view value);
awaitable<void> takeChars(const char* value);
"""

FLAGGED = [
    ("shared_ptr captured by the lambda handed to runOn", """
        auto self = shared_from_this();
        co_return co_await core::runOn(core::mainExecutor(), [self] { return self->refresh(); });
     """, "lambda capturing self"),
    ("every capture by value", "co_await withFunction([=] { return total; });", "lambda capturing ="),
    ("init capture", "co_await withFunction([s = std::move(s)] { return s.size(); });", "lambda capturing s ="),
    ("string captured among pointers", """
        std::string address = "x";
        GDBusConnection* bus = nullptr;
        co_await withContinuation<void>([bus, address](Continuation c) { use(bus, address); });
     """, "lambda capturing address by value"),
    ("braced aggregate", "co_await withOptions(Options{Tracked{}, 1});", "braced temporary Options{...}"),
    ("bare braced argument", "co_await store->removeData(types, {});", "braced temporary {}"),
    ("designated initialisers", "co_await session->data(URLRequest{.url = u});", "braced temporary URLRequest{...}"),
    ("strings in a conditional", 'co_await takeString(ok ? std::string("a") : std::string("b"));',
     "conditional expression"),
    ("make_shared", "co_await takeShared(std::make_shared<int>(3));", "make_shared"),
    ("std::string built in place", "co_await takeString(std::string(40, 'x'));", "std::string temporary"),
    ("concatenation", 'co_await takeString("w" + name);', "string concatenation"),
    ("literal to a std::string parameter", 'co_await takeString("GET");',
     "string literal passed to takeString() as a std::string"),
    ("literal bound to a const std::string&", 'co_await takeRef("GET");', "string literal passed to takeRef()"),
    ("shared_ptr used through a pointer before the lambda captures it", """
        WebKitWebsiteDataManager* manager = data_manager(session);
        auto held = std::make_shared<std::vector<Record>>(records);
        GList* list = nullptr;
        for (const auto& record : *held) list = g_list_prepend(list, record.handle.get());
        co_await callAsync<void>([manager, list](Callback cb) { start(manager, list, cb); },
                                 [held, list](GObject* source, GAsyncResult* result) { finish(source, result); });
     """, "lambda capturing held by value"),
    ("operand over several lines", """
        co_return co_await core::runOn(core::mainExecutor(),
                                       [self, callbackURL] {
                                         return self->handle(callbackURL);
                                       });
     """, "lambda capturing self, callbackURL by value"),
]

PASSING = [
    ("captures by reference, this or nothing", """
        co_await withContinuation<void>([&](Continuation c) { c.resume(); });
        co_await waitUntil([this] { return ready; });
        co_await waitUntil([] { return true; });
        co_await waitUntil([&a, &b] { return a == b; });
     """),
    ("pointer, number, alias and enumeration captures", """
        Widget* widget = nullptr;
        const int count = 3;
        DataTypes types = 0;
        Mode mode = Mode::a;
        co_await callAsync<void>([widget, count, types, mode](Callback cb) { run(widget, count, types, mode, cb); });
     """),
    ("the named remedy", """
        auto operation = [self] { return self->refresh(); };
        std::string method = "GET";
        co_await core::runOn(core::mainExecutor(), std::move(operation));
        co_await takeString(std::move(method));
     """),
    ("chrono values in braces", "co_await sleep(std::chrono::seconds{1});"),
    ("literals to views and character pointers", 'co_await takeView("a"); co_await takeChars("b");'),
    ("temporaries inside the lambda's own body", """
        co_await withContinuation<void>([&](Continuation c) {
          if (ready) { log("a" + name, Options{1}); } else { c.resume(done ? 1 : 2); }
          auto p = std::make_shared<int>(1);
        });
     """),
    ("subscripts and member calls", "co_await tasks[i].value(); co_await state->iterator().next();"),
    ("a reviewed line", "co_await withFunction([p] { return *p; });  // co_await-ok: p is a raw pointer"),
    ("co_await in comments and strings", """
        // co_await withFunction([p] { return *p; });
        const char* text = "co_await takeString(std::string(1, 'x'))";
     """),
    ("only the operand counts", 'auto n = co_await count() + std::string("x").size();'),
]


def findings(body):
    with tempfile.TemporaryDirectory() as folder:
        header = os.path.join(folder, "Api.h")
        source = os.path.join(folder, "Case.cpp")
        with open(header, "w") as f:
            f.write(HEADER)
        with open(source, "w") as f:
            f.write("awaitable<void> run() {\n" + textwrap.dedent(body) + "\n}\n")
        declarations = check.Declarations([header, source])
        with open(source) as f:
            return check.findings_in(source, f.read(), declarations)


class CheckCoAwaitTest(unittest.TestCase):
    def test_flags_the_temporaries_with_destructors(self):
        for name, body, reason in FLAGGED:
            with self.subTest(name):
                found = findings(body)
                self.assertEqual(len(found), 1, found)
                self.assertIn(reason, found[0][2])

    def test_passes_what_builds_nothing_to_destroy(self):
        for name, body in PASSING:
            with self.subTest(name):
                self.assertEqual(findings(body), [])

    def test_reports_the_line_of_the_co_await(self):
        found = findings("int a = 0;\nint b = 0;\nco_await takeString(std::string(1, 'x'));\n")
        self.assertEqual(found[0][1], 4)  # below the function's opening line


if __name__ == "__main__":
    unittest.main()
