// Which temporaries built inside a co_await operand does the compiler destroy twice?
// Each case awaits a Boost.Asio coroutine that resumes later from the I/O loop, as our runtime's
// operations do. Tracked counts constructions and destructions; values that own memory (a
// shared_ptr, a long std::string) make AddressSanitizer stop at a double destruction.
// Usage: co-await-fault [CASE]   (no CASE: list the cases)
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace asio = boost::asio;

namespace {

int made = 0;
int destroyed = 0;

struct Tracked {
  Tracked() { ++made; }
  Tracked(const Tracked&) { ++made; }
  Tracked(Tracked&&) noexcept { ++made; }
  ~Tracked() { ++destroyed; }
};
struct Options {
  Tracked tracked;
  int number;
};
struct StringOptions {
  std::string text;
  int number;
};

asio::awaitable<void> later() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
  co_await timer.async_wait(asio::use_awaitable);
}
asio::awaitable<int> takeFunction(std::function<int()> f) { co_await later(); co_return f(); }
template <class F>
asio::awaitable<int> takeCallable(F f) { co_await later(); co_return f(); }
asio::awaitable<std::size_t> takeString(std::string s) { co_await later(); co_return s.size(); }
asio::awaitable<std::size_t> takeStringRef(const std::string& s) { co_await later(); co_return s.size(); }
asio::awaitable<int> takeTracked(Tracked) { co_await later(); co_return 1; }
asio::awaitable<int> takeOptions(Options o) { co_await later(); co_return o.number; }
asio::awaitable<int> takeStringOptions(StringOptions o) { co_await later(); co_return static_cast<int>(o.text.size()); }
asio::awaitable<int> takeShared(std::shared_ptr<int> p) { co_await later(); co_return *p; }

const std::string longText(40, 'x');  // beyond the small-string buffer: owns heap memory

// Shapes seen to fault with g++ 12.
asio::awaitable<void> lambdaOwningSharedPtr() {
  auto self = std::make_shared<int>(7);
  co_await takeCallable([self] { return *self; });
}
asio::awaitable<void> lambdaOwningTracked() {
  Tracked tracked;
  co_await takeFunction([tracked] { return 1; });
}
asio::awaitable<void> bracedAggregate() { co_await takeOptions(Options{Tracked{}, 1}); }
asio::awaitable<void> bracedListWithString() { co_await takeStringOptions({longText, 1}); }
asio::awaitable<void> stringsInConditional() {
  const bool first = made >= 0;
  co_await takeString(first ? std::string(longText) : std::string(longText + "y"));
}
// Shapes seen to pass with g++ 12 (the rule still names them first).
asio::awaitable<void> stringTemporary() { co_await takeString(std::string(longText)); }
asio::awaitable<void> literalToString() { co_await takeString("a literal long enough to need the heap, surely"); }
asio::awaitable<void> literalToStringRef() { co_await takeStringRef("a literal long enough to need the heap, surely"); }
asio::awaitable<void> concatenation() { co_await takeString(longText + "y"); }
asio::awaitable<void> makeShared() { co_await takeShared(std::make_shared<int>(3)); }
asio::awaitable<void> classTemporary() { co_await takeTracked(Tracked{}); }
asio::awaitable<void> lambdaByReference() {
  int a = 1, b = 2, c = 3;
  co_await takeFunction([&a, &b, &c] { return a + b + c; });
}
// The remedy: every value named before co_await.
asio::awaitable<void> namedFirst() {
  auto self = std::make_shared<int>(7);
  auto operation = [self] { return *self; };
  Options options{Tracked{}, 1};
  std::string text = longText;
  co_await takeCallable(std::move(operation));
  co_await takeOptions(std::move(options));
  co_await takeString(std::move(text));
}

struct Case {
  const char* name;
  asio::awaitable<void> (*run)();
};
const Case cases[] = {
    {"lambda-owning-shared_ptr", lambdaOwningSharedPtr},
    {"lambda-owning-object", lambdaOwningTracked},
    {"braced-aggregate", bracedAggregate},
    {"braced-list-with-string", bracedListWithString},
    {"strings-in-conditional", stringsInConditional},
    {"string-temporary", stringTemporary},
    {"literal-to-string", literalToString},
    {"literal-to-string-ref", literalToStringRef},
    {"concatenation", concatenation},
    {"make_shared", makeShared},
    {"class-temporary", classTemporary},
    {"lambda-by-reference", lambdaByReference},
    {"named-first", namedFirst},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    for (const Case& c : cases) std::puts(c.name);
    return 0;
  }
  for (const Case& c : cases) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    asio::io_context io;
    asio::co_spawn(io, c.run(), asio::detached);
    io.run();
    std::printf("made %d destroyed %d\n", made, destroyed);
    return made == destroyed ? 0 : 1;
  }
  std::fprintf(stderr, "no case %s\n", argv[1]);
  return 2;
}
