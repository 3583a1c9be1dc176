// The collection export format on its own: the exact bytes of `manifest.json` and the order file, the
// strict reader, and the walks over a tree.
#include "collections/collection_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora::collections {
namespace {

// Builds small collection trees in memory and checks how they turn into manifest text, order-file
// text, counts and export names, and how strictly manifest text is read back. member() and
// sample_tree() supply the trees; collection_manifest() joins a tree with its export time,
// write_collection_manifest() yields text or an error, and read_collection_manifest() goes the
// other way. Refused input is judged by fragments of its error message. The tests share no state,
// so each one builds the tree it needs and may change it freely.
ExportedCollectionAsset member(std::string path, std::int64_t position) {
  ExportedCollectionAsset a;
  // Non-zero, so an id of 0 after reading back shows that the id did not travel through the text.
  a.id = 99;  // never written
  a.path = std::move(path);
  // Takes what follows the last slash: "/m/a.mp3" gives "a.mp3". Without a slash rfind() returns
  // npos, npos + 1 wraps to 0, and the whole path is the name.
  a.filename = a.path.substr(a.path.rfind('/') + 1);
  a.file_size = 2048;
  a.modified_at = 1700000000;
  a.rating = 3;
  a.position = position;
  return a;
}

// Covers the cases the exact-text test relies on: quote, backslash, tab and umlauts in text,
// optional values both set and absent, a node with no members, and one path that occurs twice.
ExportedCollectionNode sample_tree() {
  ExportedCollectionNode root;
  root.name = "Reise \"Süd\"\\2024";
  auto first = member("/home/a/Bilder/Straße\t1.jpg", 0);
  first.width = 4000;
  first.height = 3000;
  first.captured_at = 1690000000;
  // The vector takes a copy, so the optional fields have to be set before this line.
  root.assets.push_back(first);
  ExportedCollectionNode child;
  child.name = "Leer";
  root.children.push_back(child);
  ExportedCollectionNode second;
  second.name = "Tag 2";
  second.assets.push_back(member("/home/a/Bilder/b.jpg", 5));
  // Same path as the root's member but without width, height or capture time, so this entry is
  // written with nulls: values belong to the entry, not to the path.
  second.assets.push_back(member("/home/a/Bilder/Straße\t1.jpg", 6));
  root.children.push_back(second);
  return root;
}

TEST(CollectionManifest, IsWrittenInTheExactPrettyFormWithoutTrailingNewline) {
  auto text = write_collection_manifest(collection_manifest(sample_tree(), 1765000000));
  ASSERT_TRUE(text) << text.error_message();
  // In the raw string \t and \" are two characters each, the escapes that the real tab and quotes
  // of the tree must become. Members come before children at each level, and the text ends with
  // the closing brace.
  EXPECT_EQ(*text, R"({
  "format": "de.lumora.app.collection",
  "version": 1,
  "exported_at": 1765000000,
  "collection": {
    "name": "Reise \"Süd\"\\2024",
    "assets": [
      {
        "path": "/home/a/Bilder/Straße\t1.jpg",
        "filename": "Straße\t1.jpg",
        "width": 4000,
        "height": 3000,
        "file_size": 2048,
        "modified_at": 1700000000,
        "captured_at": 1690000000,
        "rating": 3,
        "position": 0
      }
    ],
    "children": [
      {
        "name": "Leer",
        "assets": [],
        "children": []
      },
      {
        "name": "Tag 2",
        "assets": [
          {
            "path": "/home/a/Bilder/b.jpg",
            "filename": "b.jpg",
            "width": null,
            "height": null,
            "file_size": 2048,
            "modified_at": 1700000000,
            "captured_at": null,
            "rating": 3,
            "position": 5
          },
          {
            "path": "/home/a/Bilder/Straße\t1.jpg",
            "filename": "Straße\t1.jpg",
            "width": null,
            "height": null,
            "file_size": 2048,
            "modified_at": 1700000000,
            "captured_at": null,
            "rating": 3,
            "position": 6
          }
        ],
        "children": []
      }
    ]
  }
})");
}

TEST(CollectionManifest, EscapesOnlyQuoteBackslashAndControlCharacters) {
  ExportedCollectionNode node;
  // The explicit length counts bytes: a, 01, 1f, 7f, the slash, two bytes for U+0085 and three for
  // U+2028 make ten.
  node.name = std::string("a\x01\x1f\x7f/\xc2\x85\xe2\x80\xa8", 10);
  auto text = write_collection_manifest(collection_manifest(node, 0));
  ASSERT_TRUE(text);
  // Only the two characters below 0x20 become escapes, with four lower-case hex digits. DEL,
  // U+0085, U+2028 and the slash pass through as raw bytes.
  EXPECT_NE(text->find("\"name\": \"a\\u0001\\u001f\x7f/\xc2\x85\xe2\x80\xa8\""), std::string::npos) << *text;
}

TEST(CollectionManifest, TextThatIsNotUtf8IsRefusedByTheWriter) {
  ExportedCollectionNode node;
  // The byte 0xff occurs in no valid UTF-8 text, so the writer has to return an error instead of a
  // manifest.
  node.name = "bad \xff";
  auto text = write_collection_manifest(collection_manifest(node, 0));
  ASSERT_FALSE(text);
  EXPECT_NE(text.error_message().find("UTF-8"), std::string::npos) << text.error_message();
}

TEST(CollectionManifest, ReadsBackWhatWasWrittenWithoutTheIds) {
  auto manifest = collection_manifest(sample_tree(), 1765000000);
  auto read = read_collection_manifest(write_collection_manifest(manifest).value());
  ASSERT_TRUE(read) << read.error_message();
  // The catalogue id is memory only.
  EXPECT_EQ(read->collection.assets[0].id, 0);
  // A lambda with a deduced type cannot name itself, so it is handed in as self to reach the
  // children of every level.
  auto strip = [](ExportedCollectionNode& node, auto& self) -> void {
    for (auto& a : node.assets) a.id = 0;
    for (auto& c : node.children) self(c, self);
  };
  // Runs after the manifest has been written, and clears the 99s at all depths so that the
  // comparison below does not fail on ids.
  strip(manifest.collection, strip);
  EXPECT_EQ(*read, manifest);
}

TEST(CollectionManifest, TheReaderIsStrictAboutKeysTypesAndTrailingText) {
  const std::string asset =
      R"({"path":"/a.jpg","filename":"a.jpg","file_size":1,"modified_at":2,"rating":0,"position":0})";
  // head must end in a comma, because the collection key is appended straight after it. Adding a
  // second version to head is how the duplicate-key row is made.
  auto doc = [&](const std::string& head, const std::string& node) {
    return "{" + head + R"("collection":)" + node + "}";
  };
  const std::string head = R"("format":"de.lumora.app.collection","version":1,"exported_at":5,)";
  const std::string node = R"({"name":"A","assets":[)" + asset + R"(],"children":[]})";

  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {doc(head, node), ""},
      {doc(head, node) + " \n\t ", ""},
      // Unknown keys anywhere are ignored; absent optional values are null.
      {doc(head + R"("extra":{"x":[1,2]},)",
           R"({"name":"A","more":1,"assets":[{"path":"/a","filename":"a","file_size":1,"modified_at":2,)"
           R"("rating":0,"position":0,"width":null,"thumbnail":"x"}],"children":[]})"),
       ""},
      {doc(head, node) + "x", "Kein gültiges JSON"},
      {doc(head, node) + doc(head, node), "Kein gültiges JSON"},
      {doc(R"("format":"de.lumora.app.collection","exported_at":5,)", node), "missing field `version`"},
      {doc(head + R"("version":2,)", node), "duplicate field `version`"},
      {doc(head, R"({"name":"A","name":"B","assets":[],"children":[]})"), "duplicate field `name`"},
      {doc(head, R"({"name":"A","assets":[]})"), "missing field `children`"},
      {doc(head, R"({"name":"A","assets":[{"path":"/a"}],"children":[]})"), "missing field `filename`"},
      {doc(head, R"({"name":1,"assets":[],"children":[]})"), "invalid type: integer `1`, expected a string"},
      {doc(R"("format":"de.lumora.app.collection","version":1.0,"exported_at":5,)", node),
       "invalid type: floating point `1.0`, expected i64"},
      {doc(R"("format":"de.lumora.app.collection","version":9223372036854775808,"exported_at":5,)", node),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {doc(head, R"({"name":"A","assets":{},"children":[]})"), "invalid type: map, expected a sequence"},
      {"[]", "invalid type: sequence, expected struct ExportedCollectionManifest"},
      {"", "Kein gültiges JSON"},
  };
  // A whole number written as 1.0 is still refused as an integer, and 9223372036854775808 is
  // refused because it is one above the largest signed 64-bit value.
  for (const auto& c : cases) {
    auto read = read_collection_manifest(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << read.error_message();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error_message().find(c.error), std::string::npos)
          << c.text << ": " << read.error_message();
    }
  }
}

TEST(CollectionManifest, NestingBeyondTheLimitIsRefusedNotRecursedInto) {
  // For depth 2 open ends in two unclosed children arrays and close is "]}]}". Dropping the last
  // "[" and the first "]" leaves room for the "[]" put between them. depth must be at least 1,
  // since the size of an empty open minus one would wrap round.
  auto nested = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += R"({"name":"n","assets":[],"children":[)";
      close += "]}";
    }
    // The innermost node closes its empty children array itself.
    open.resize(open.size() - 1);
    close = close.substr(1);
    return R"({"format":"f","version":1,"exported_at":0,"collection":)" + open + "[]" + close + "}";
  };
  // Exactly the limit is still accepted, counting the outermost collection as the first level.
  EXPECT_TRUE(read_collection_manifest(nested(kManifestMaxDepth)));
  auto deep = read_collection_manifest(nested(100000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error_message(), "Die Sammlung ist zu tief verschachtelt");
}

TEST(CollectionManifest, SanitizedNames) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Urlaub 2024", "Urlaub 2024"},
      {"a/b:c?d*e\"f<g>h\\i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"\tTab am Anfang", "_Tab am Anfang"},
      {std::string("n\x00x", 3), "n_x"},
      {"x\x7fy\xc2\x80z\xc2\x9f", "x_y_z_"},
      {"\xc2\xa0Größe\xc2\xa0", "Größe"},  // no-break spaces are white space, Ö stays
      {"  \xe2\x80\x83 ", "Sammlung"},
      {"", "Sammlung"},
      {"  /  ", "_"},
  };
  // Replacement comes before trimming: a leading tab turns into "_" and stays, while plain spaces
  // around "/" vanish and leave "_". It works on characters, not bytes, so the two bytes of U+0080
  // give a single "_". A name with nothing left becomes "Sammlung".
  for (const auto& c : cases) EXPECT_EQ(sanitize_export_name(c.in), c.out) << c.in;
}

TEST(CollectionManifest, MusicNeedsAMemberAndOnlyAudioExtensionsAnywhereInTheTree) {
  auto tree_of = [](std::vector<std::vector<std::string>> levels) {
    // Each level is the members of a node nested in the previous one.
    ExportedCollectionNode root;
    root.name = "r";
    // Points at the deepest node so far. It stays valid because each children vector gets just one
    // element, so none is reallocated after its address was taken.
    ExportedCollectionNode* at = &root;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      for (auto& p : levels[i]) at->assets.push_back(member(p, 0));
      if (i + 1 < levels.size()) {
        at->children.emplace_back();
        at = &at->children.back();
      }
    }
    return root;
  };
  struct Case {
    std::vector<std::vector<std::string>> tree;
    bool music;
  } cases[] = {
      {{{}, {}, {"/m/a.mp3", "/m/b.FLAC"}}, true},
      {{{"/m/a.mp3"}, {"/m/b.m4a", "/m/c.jpg"}}, false},
      {{{"/m/a.mp3"}, {"/m/README"}}, false},
      {{{"/m/.mp3"}}, false},
      {{{"/m/x.mp3/track"}}, false},
      {{{}, {}}, false},
  };
  for (const auto& c : cases) {
    bool seen = false;
    // The call sets seen when it meets a member. Both values are needed, since a tree without
    // members has nothing that speaks against audio and yet must not count as music.
    bool audio = is_audio_collection(tree_of(c.tree), seen);
    EXPECT_EQ(audio && seen, c.music) << ::testing::PrintToString(c.tree);
  }
}

TEST(CollectionManifest, CountsAndOrderFileFollowTheTreeDepthFirst) {
  auto tree = sample_tree();
  ExportedCollectionNode grandchild;
  grandchild.name = "tief";
  grandchild.assets.push_back(member("/x/c.jpg", 0));
  // Hangs the new node below "Leer", the first child, so a depth-first walk must reach c.jpg
  // before b.jpg of "Tag 2".
  tree.children[0].children.push_back(grandchild);
  auto [nodes, members] = exported_tree_counts(tree);
  // Root, "Leer", "tief" and "Tag 2" make four nodes; one, none, one and two members make four,
  // the repeated path counting twice.
  EXPECT_EQ(nodes, 4u);
  EXPECT_EQ(members, 4u);
  EXPECT_EQ(order_file_text(tree), "Straße\t1.jpg\nc.jpg\nb.jpg\nStraße\t1.jpg");
  EXPECT_EQ(order_file_text(ExportedCollectionNode{}), "");
}

}  // namespace
}  // namespace lumora::collections
