// The page's flat document list as the sidebar's tree: nodes from entries, folders made for the
// paths, and the order of every level.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Pelk/Workspace/FileNode.h"
#include "Pelk/Workspace/FileTree.h"

namespace pelk {
namespace {

using nlohmann::json;

// One line for a whole tree: a file is its label, a folder its label and "/", followed by its
// children in brackets when it has a list: "src/[app/[main.txt]] README", "empty/[]".
template <class Label>
std::string render(const std::vector<FileNode>& nodes, Label label) {
  // Siblings are joined by single spaces. Brackets appear only when children holds a list, so a
  // folder without one prints "x/" and one with an empty list prints "x/[]".
  std::string text;
  for (const auto& node : nodes) {
    if (!text.empty()) text += ' ';
    text += label(node);
    if (node.isDirectory) text += '/';
    if (node.children) text += '[' + render(*node.children, label) + ']';
  }
  return text;
}

// These three share one renderer and differ only in the label, so tree shape and each field are
// checked separately.
std::string names(const std::vector<FileNode>& nodes) {
  return render(nodes, [](const FileNode& node) { return node.name; });
}
std::string ids(const std::vector<FileNode>& nodes) {
  return render(nodes, [](const FileNode& node) { return node.id; });
}
std::string paths(const std::vector<FileNode>& nodes) {
  return render(nodes, [](const FileNode& node) { return node.path; });
}

// An entry is a bare path (a file) or a whole document object.
std::vector<FileNode> nodesFrom(const json& entries) {
  std::vector<FileNode> nodes;
  for (const auto& entry : entries) {
    // A bare string is wrapped as {"path": entry}. Entries that fromDocument refuses are dropped
    // here, so they never reach buildTree.
    auto node = FileNode::fromDocument(entry.is_string() ? json{{"path", entry}} : entry);
    if (node) nodes.push_back(std::move(*node));
  }
  return nodes;
}

json folder(const std::string& path) { return {{"path", path}, {"isDirectory", true}}; }

struct DocumentCase {
  const char* what;
  json document;
  std::optional<FileNode> expected;
};

// id and path default to the path, and name to its last non-empty component. Keys of the wrong
// type fall back, and isDirectory holds only for a JSON true. Only a missing or non-string path,
// or a non-object document, gives no node.
TEST(FileNodeTest, FromDocumentReadsEachKeyOrFallsBack) {
  const std::vector<DocumentCase> cases = {
      {"only a path: a file named after the last component", {{"path", "notes/plan.md"}},
       FileNode{"notes/plan.md", "plan.md", "notes/plan.md", false, std::nullopt}},
      {"every key given",
       {{"path", "docs"}, {"id", "X"}, {"name", "Documents"}, {"isDirectory", true}, {"size", 3}},
       FileNode{"X", "Documents", "docs", true, std::nullopt}},
      {"keys of another type fall back",
       {{"path", "a/b.txt"}, {"id", 7}, {"name", nullptr}, {"isDirectory", "true"}},
       FileNode{"a/b.txt", "b.txt", "a/b.txt", false, std::nullopt}},
      {"isDirectory as a number is not a folder", {{"path", "a"}, {"isDirectory", 1}},
       FileNode{"a", "a", "a", false, std::nullopt}},
      {"a trailing slash is ignored for the name", folder("docs/"),
       FileNode{"docs/", "docs", "docs/", true, std::nullopt}},
      {"repeated slashes", {{"path", "a//b//"}}, FileNode{"a//b//", "b", "a//b//", false, std::nullopt}},
      {"no directory part", {{"path", "README"}}, FileNode{"README", "README", "README", false, std::nullopt}},
      {"slashes alone", {{"path", "//"}}, FileNode{"//", "/", "//", false, std::nullopt}},
      {"empty path", {{"path", ""}}, FileNode{"", "", "", false, std::nullopt}},
      {"no path", {{"id", "x"}, {"name", "x"}}, std::nullopt},
      {"path of another type", {{"path", 12}}, std::nullopt},
      {"null path", {{"path", nullptr}}, std::nullopt},
      {"not an object", json::array({"path", "a"}), std::nullopt},
      {"a bare string", "a/b", std::nullopt},
  };
  for (const auto& [what, document, expected] : cases) {
    SCOPED_TRACE(what);
    const auto node = FileNode::fromDocument(document);
    // ASSERT ends the case when presence differs, before expected is dereferenced below.
    ASSERT_EQ(node.has_value(), expected.has_value());
    if (!node) continue;
    EXPECT_EQ(node->id, expected->id);
    EXPECT_EQ(node->name, expected->name);
    EXPECT_EQ(node->path, expected->path);
    EXPECT_EQ(node->isDirectory, expected->isDirectory);
    // fromDocument never fills children. Only tree building does.
    EXPECT_FALSE(node->children.has_value());
  }
}

// Equality and hashing read only the path, so id, name, isDirectory and children are ignored, and
// a set of these three nodes holds two.
TEST(FileNodeTest, EqualityAndHashFollowThePathAlone) {
  const FileNode file{"1", "a", "x/a", false, std::nullopt};
  const FileNode sameSpot{"2", "Other", "x/a", true, std::vector<FileNode>{file}};
  const FileNode elsewhere{"1", "a", "y/a", false, std::nullopt};

  EXPECT_EQ(file, sameSpot);
  EXPECT_NE(file, elsewhere);
  EXPECT_EQ(std::hash<FileNode>{}(file), std::hash<FileNode>{}(sameSpot));
  EXPECT_EQ(FileNodeHash{}(file), std::hash<std::string>{}("x/a"));
  const std::unordered_set<FileNode> set{file, sameSpot, elsewhere};
  EXPECT_EQ(set.size(), 2u);
}

struct TreeCase {
  const char* what;
  json entries;
  const char* names;
  const char* ids;  // nullptr: ids are not the point of the case
};

TEST(FileTreeTest, BuildTreeMakesFoldersAndOrdersEveryLevel) {
  // Enough equal names that a sort which is only stable for short lists shows it.
  json manyEqual = json::array();
  std::string manyEqualNames;
  std::string manyEqualIds;
  for (int i = 0; i < 40; ++i) {
    const auto id = std::to_string(i);
    // Entry i has id i, and names alternate "same" and "Same". They fold to one name, so the
    // expected ids stay "0 1 … 39" in input order.
    manyEqual.push_back({{"path", i % 2 ? "dup/Same" : "dup/same"}, {"id", id}});
    manyEqualNames += std::string(manyEqualNames.empty() ? "" : " ") + (i % 2 ? "Same" : "same");
    manyEqualIds += (manyEqualIds.empty() ? "" : " ") + id;
  }
  const std::string manyEqualNameTree = "dup/[" + manyEqualNames + "]";
  const std::string manyEqualIdTree = "dup/[" + manyEqualIds + "]";

  // Folders made for a path take the prefix as id and path. A folder entry keeps its id and name
  // only when it comes before anything inside it. "docs/" stays a root folder of its own, separate
  // from "docs". Empty segments are skipped, and a path with none is left out.
  const std::vector<TreeCase> cases = {
      {"folders made for a nested path", {"src/app/main.txt", "README"}, "src/[app/[main.txt]] README",
       "src/[src/app/[src/app/main.txt]] README"},
      {"a deep folder is complete before its parent takes it", {"a/b/c/d.txt", "a/e.txt"},
       "a/[b/[c/[d.txt]] e.txt]", nullptr},
      {"a folder entry before a file inside it keeps its id and name",
       {{{"path", "docs"}, {"id", "X"}, {"name", "Documents"}, {"isDirectory", true}}, "docs/a.md"},
       "Documents/[a.md]", "X/[docs/a.md]"},
      {"a folder entry after a file inside it is dropped",
       {"docs/a.md", {{"path", "docs"}, {"id", "X"}, {"name", "Documents"}, {"isDirectory", true}}},
       "docs/[a.md]", "docs/[docs/a.md]"},
      {"a second folder entry with the same path is dropped",
       {{{"path", "d"}, {"id", "first"}, {"isDirectory", true}},
        {{"path", "d"}, {"id", "second"}, {"isDirectory", true}}},
       "d/[]", "first/[]"},
      {"a nested folder entry keeps its name", {{{"path", "a/b"}, {"name", "Bee"}, {"isDirectory", true}}, "a/b/c.txt"},
       "a/[Bee/[c.txt]]", "a/[a/b/[a/b/c.txt]]"},
      {"an empty folder entry has an empty list", {folder("empty")}, "empty/[]", nullptr},
      {"docs/ stays an empty root folder, deeper so first", {folder("docs/"), "docs/a.md"}, "docs/[] docs/[a.md]",
       "docs//[] docs/[docs/a.md]"},
      {"docs/ after the file is still first", {"docs/a.md", folder("docs/")}, "docs/[] docs/[a.md]",
       "docs//[] docs/[docs/a.md]"},
      {"names compare without case, equal names keep the page's order", {"b.txt", "A.txt", "a.txt"},
       "A.txt a.txt b.txt", nullptr},
      {"the same names the other way round", {"b.txt", "a.txt", "A.txt"}, "a.txt A.txt b.txt", nullptr},
      {"many equal names keep the page's order", manyEqual, manyEqualNameTree.c_str(), manyEqualIdTree.c_str()},
      {"two files with one path both appear", {{{"path", "x.md"}, {"id", "1"}}, {{"path", "x.md"}, {"id", "2"}}},
       "x.md x.md", "1 2"},
      {"a folder before a file whatever their names", {"alpha.txt", folder("zeta")}, "zeta/[] alpha.txt", nullptr},
      {"a file and a folder of one name", {"x", "x/y"}, "x/[y] x", nullptr},
      {"every level is ordered", {"a/z.txt", "a/b.txt", "a/B/c", "a/B/A"}, "a/[B/[A c] b.txt z.txt]", nullptr},
      {"repeated and outer slashes are not segments", {"/top.txt", "a//b.txt", "/a/c.txt"}, "a/[b.txt c.txt] top.txt",
       "a/[a//b.txt /a/c.txt] /top.txt"},
      {"a path without a segment is left out", {"", "/", "//", folder(""), folder("/"), "kept"}, "kept", nullptr},
      {"nothing at all", json::array(), "", nullptr},
  };
  // Entries go through nodesFrom, so malformed documents are filtered before buildTree sees them.
  for (const auto& [what, entries, expectedNames, expectedIds] : cases) {
    SCOPED_TRACE(what);
    const auto tree = FileTree::buildTree(nodesFrom(entries));
    EXPECT_EQ(names(tree), expectedNames);
    // Ids are compared only for cases that name them.
    if (expectedIds) {
      EXPECT_EQ(ids(tree), expectedIds);
    }
  }
}

TEST(FileTreeTest, FoldersMadeForAPathCarryItsPrefix) {
  const auto tree = FileTree::buildTree(nodesFrom({"src/app/main.txt", "README"}));
  EXPECT_EQ(paths(tree), "src/[src/app/[src/app/main.txt]] README");
}

// sortNodes orders every depth without building folders. Folders come before files, and names
// compare without case: alpha before Zed at the root, e before Y inside Zed. A missing list stays
// missing (alpha/) and an empty one stays [].
TEST(FileTreeTest, SortNodesOrdersEveryDepthAndKeepsMissingListsMissing) {
  const std::vector<FileNode> nodes = {
      {"f2", "b", "b", false, std::nullopt},
      {"d1", "Zed", "Zed", true,
       std::vector<FileNode>{{"z", "z", "Zed/z", false, std::nullopt},
                             {"y", "Y", "Zed/Y", true, std::vector<FileNode>{{"2", "q", "Zed/Y/q", false, std::nullopt},
                                                                             {"1", "P", "Zed/Y/P", false, std::nullopt}}},
                             {"e", "e", "Zed/e", true, std::vector<FileNode>{}}}},
      {"d0", "alpha", "alpha", true, std::nullopt},
      {"f1", "A", "A", false, std::nullopt},
  };
  EXPECT_EQ(names(FileTree::sortNodes(nodes)), "alpha/ Zed/[e/[] Y/[P q] z] A b");
}

TEST(FileTreeTest, NamesCompareAfterUnicodeNormalisationAndCaseFolding) {
  // "É" composed, "é" decomposed and "é" composed fold to one name and keep the page's order;
  // bytes that are not UTF-8 still take a place, and keep their name.
  const std::string composedUpper = "\xC3\x89t\xC3\xA9";
  const std::string decomposedLower = "e\xCC\x81t\xC3\xA9";
  const std::string composedLower = "\xC3\xA9t\xC3\xA9";
  const std::string broken = "\xFF\xFE";
  // All three spellings fold equal, so they follow "a" in the order given.
  const auto tree = FileTree::buildTree(nodesFrom({decomposedLower, "a", composedUpper, composedLower}));
  EXPECT_EQ(names(tree), "a " + decomposedLower + " " + composedUpper + " " + composedLower);

  // Bytes that are not UTF-8 are still sorted, after "a" here, and keep their name unchanged.
  const auto withBroken = FileTree::sortNodes(nodesFrom({broken, "a"}));
  EXPECT_EQ(names(withBroken), "a " + broken);
}

}  // namespace
}  // namespace pelk
