// Checks every schema file, message, field and enumeration registered by the
// generated code against schema_table.csv, a transcription of the schema that
// was made separately from the .proto files. A typo in a field number, label,
// type, default or packed flag of any .proto file fails here.
//
// Rows of schema_table.csv ('#' lines are comments):
//   file,<file name>,<package>,<imports in order, blank-separated, '+' = public>,<java_outer_classname or empty>
//   message,<file name>,<full name>                 (declaration order in the file)
//   field,<message full name>,<number>,<label>,<type>,<name>,<default>,<packed yes|no|empty>
//                                                   (declaration order in the message;
//                                                    type: scalar name or full type name)
//   enum,<file name>,<full name>                    (declaration order in the file)
//   value,<enum full name>,<name>,<number>          (declaration order in the enum)
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qelcs/qelcsPB.pb.h"

namespace {

namespace gp = google::protobuf;

// std::getline reports no last field when the text ends with the separator, so one is added by
// hand. "a,b," gives "a", "b" and "". Without this, a field row with an empty packed column would
// have 7 columns and at(7) would throw.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

// Messages and enums keep their row order, since the tests compare them with the descriptors by
// position.
struct FileRow {
  std::string package, imports, outer;
  std::vector<std::string> messages, enums;
};
// Empty def and packed strings mean that the schema does not state the option, which is different
// from stating "no".
struct FieldRow {
  int number;
  std::string label, type, name, def, packed;
};

// The maps sort by name, so file_order keeps the order of the file rows separately. Fields and
// values are keyed by the full name of their message or enum.
struct Table {
  std::vector<std::string> file_order;
  std::map<std::string, FileRow> files;
  std::map<std::string, std::vector<FieldRow>> fields;
  std::map<std::string, std::vector<std::pair<std::string, int>>> values;
};

Table load_table() {
  // The path comes from the source location recorded at compile time, so the source tree must
  // still be reachable there when the test runs.
  const auto path = std::filesystem::path(__FILE__).parent_path() / "schema_table.csv";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  Table t;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // There is no quoting, so a column value cannot contain a comma.
    auto c = split(line, ',');
    const std::string& kind = c.at(0);
    if (kind == "file") {
      t.file_order.push_back(c.at(1));
      t.files[c.at(1)] = FileRow{c.at(2), c.at(3), c.at(4), {}, {}};
    } else if (kind == "message") {
      // at() throws if the file has no row yet, so a file row must come before its messages and
      // enums. In the same way, message and enum rows must come before their fields and values.
      t.files.at(c.at(1)).messages.push_back(c.at(2));
      // Creates an empty entry, so that a message without fields is still checked and the field
      // rows that follow find their key.
      t.fields[c.at(2)];
    } else if (kind == "field") {
      t.fields.at(c.at(1)).push_back(FieldRow{std::stoi(c.at(2)), c.at(3), c.at(4), c.at(5), c.at(6), c.at(7)});
    } else if (kind == "enum") {
      t.files.at(c.at(1)).enums.push_back(c.at(2));
      t.values[c.at(2)];
    } else if (kind == "value") {
      t.values.at(c.at(1)).emplace_back(c.at(2), std::stoi(c.at(3)));
    } else {
      throw std::runtime_error("bad row: " + line);
    }
  }
  return t;
}

void collect(const gp::FileDescriptor* f, std::map<std::string, const gp::FileDescriptor*>& out) {
  // A file that is already present ends the recursion, so an import shared by several files is
  // walked only once.
  if (!out.emplace(f->name(), f).second) return;
  for (int i = 0; i < f->dependency_count(); ++i) collect(f->dependency(i), out);
}

// Returns the type in the table's notation: a full name for messages and enums, and the protobuf
// keyword, such as int32, for scalars.
std::string field_type(const gp::FieldDescriptor* fd) {
  if (fd->type() == gp::FieldDescriptor::TYPE_MESSAGE) return fd->message_type()->full_name();
  if (fd->type() == gp::FieldDescriptor::TYPE_ENUM) return fd->enum_type()->full_name();
  return fd->type_name();
}

class SchemaDescriptor : public ::testing::Test {
 protected:
  // Runs once for the whole suite; the tests only read the two shared objects. Files are gathered
  // by following imports from the one that defines Qelcs.
  static void SetUpTestSuite() {
    table_ = new Table(load_table());
    files_ = new std::map<std::string, const gp::FileDescriptor*>();
    collect(com::qel::pb::kro::Qelcs::descriptor()->file(), *files_);
  }
  static void TearDownTestSuite() {
    delete table_;
    delete files_;
  }
  static Table* table_;
  static std::map<std::string, const gp::FileDescriptor*>* files_;
};
Table* SchemaDescriptor::table_ = nullptr;
std::map<std::string, const gp::FileDescriptor*>* SchemaDescriptor::files_ = nullptr;

TEST_F(SchemaDescriptor, TheTableIsComplete) {
  // Guards against a truncated data file making every other check vacuous.
  size_t messages = 0, fields = 0, enums = 0, values = 0;
  for (auto& [name, f] : table_->files) {
    messages += f.messages.size();
    enums += f.enums.size();
  }
  for (auto& [m, v] : table_->fields) fields += v.size();
  for (auto& [e, v] : table_->values) values += v.size();
  // These totals are fixed by hand and must be changed together with the table when the schema
  // grows or shrinks.
  EXPECT_EQ(table_->files.size(), 30u);
  EXPECT_EQ(messages, 50u);
  EXPECT_EQ(fields, 315u);
  EXPECT_EQ(enums, 8u);
  EXPECT_EQ(values, 92u);
}

TEST_F(SchemaDescriptor, FileSetReachedFromQelcsIsExactlyTheTable) {
  std::set<std::string> registered, listed;
  for (auto& [name, f] : *files_) registered.insert(name);
  for (auto& [name, f] : table_->files) listed.insert(name);
  // Comparing whole sets catches both a schema file missing from the table and a table row whose
  // file is no longer imported.
  EXPECT_EQ(registered, listed);
  // Every file is also found in the generated pool under its prefixed name.
  for (auto& name : listed)
    EXPECT_NE(gp::DescriptorPool::generated_pool()->FindFileByName(name), nullptr) << name;
}

TEST_F(SchemaDescriptor, FilesHavePackageImportsAndOptions) {
  for (const auto& name : table_->file_order) {
    SCOPED_TRACE(name);
    const FileRow& row = table_->files.at(name);
    auto it = files_->find(name);
    ASSERT_NE(it, files_->end());
    const gp::FileDescriptor* f = it->second;
    EXPECT_EQ(f->package(), row.package);
    EXPECT_EQ(f->syntax(), gp::FileDescriptor::SYNTAX_PROTO2);

    // Rebuilds the import list in the table's notation: file names in order, separated by blanks,
    // with '+' before a public one.
    std::string imports;
    std::set<std::string> publics;
    for (int i = 0; i < f->public_dependency_count(); ++i) publics.insert(f->public_dependency(i)->name());
    for (int i = 0; i < f->dependency_count(); ++i) {
      if (i) imports += ' ';
      if (publics.count(f->dependency(i)->name())) imports += '+';
      imports += f->dependency(i)->name();
    }
    EXPECT_EQ(imports, row.imports);

    const gp::FileOptions& o = f->options();
    // SPEED is also protobuf's default, so the value alone would not show that the option is
    // written in the file.
    EXPECT_TRUE(o.has_optimize_for());
    EXPECT_EQ(o.optimize_for(), gp::FileOptions::SPEED);
    EXPECT_EQ(o.has_java_outer_classname(), !row.outer.empty());
    EXPECT_EQ(o.java_outer_classname(), row.outer);

    // Nothing beyond plain messages and enumerations.
    EXPECT_EQ(f->extension_count(), 0);
    EXPECT_EQ(f->service_count(), 0);

    // The count must match before the loop, which uses the same index for the descriptor and the
    // row.
    ASSERT_EQ(f->message_type_count(), static_cast<int>(row.messages.size()));
    for (int i = 0; i < f->message_type_count(); ++i) {
      EXPECT_EQ(f->message_type(i)->full_name(), row.messages[i]) << "message " << i;
    }
    ASSERT_EQ(f->enum_type_count(), static_cast<int>(row.enums.size()));
    for (int i = 0; i < f->enum_type_count(); ++i) {
      EXPECT_EQ(f->enum_type(i)->full_name(), row.enums[i]) << "enum " << i;
    }
  }
}

TEST_F(SchemaDescriptor, MessagesHaveTheirFieldsInOrder) {
  int checked = 0;
  for (const auto& [full, rows] : table_->fields) {
    SCOPED_TRACE(full);
    const gp::Descriptor* d = gp::DescriptorPool::generated_pool()->FindMessageTypeByName(full);
    ASSERT_NE(d, nullptr);
    // Nested types, extension ranges and oneofs have no row kind in the table, so they are
    // required to be absent and cannot go unnoticed.
    EXPECT_EQ(d->nested_type_count(), 0);
    EXPECT_EQ(d->enum_type_count(), 0);
    EXPECT_EQ(d->extension_range_count(), 0);
    EXPECT_EQ(d->oneof_decl_count(), 0);
    ASSERT_EQ(d->field_count(), static_cast<int>(rows.size()));
    for (int i = 0; i < d->field_count(); ++i) {
      const gp::FieldDescriptor* fd = d->field(i);
      const FieldRow& r = rows[i];
      SCOPED_TRACE(r.name);
      EXPECT_EQ(fd->number(), r.number);
      EXPECT_EQ(fd->name(), r.name);
      // A required field would also read as "optional" in this expression, so the next check rules
      // it out separately.
      EXPECT_EQ(fd->is_repeated() ? "repeated" : "optional", r.label);
      EXPECT_FALSE(fd->is_required());
      EXPECT_EQ(field_type(fd), r.type);

      // Presence is compared first, so a default missing on either side is reported. Values are
      // then compared for strings and, by name, for enums; a default on another type fails the
      // test.
      EXPECT_EQ(fd->has_default_value(), !r.def.empty());
      if (!r.def.empty()) {
        if (fd->type() == gp::FieldDescriptor::TYPE_STRING) {
          EXPECT_EQ(fd->default_value_string(), r.def);
        } else if (fd->type() == gp::FieldDescriptor::TYPE_ENUM) {
          EXPECT_EQ(fd->default_value_enum()->name(), r.def);
        } else {
          ADD_FAILURE() << "unexpected default on a " << fd->type_name() << " field";
        }
      }

      // "yes" and "no" are written out in the schema; empty means no option.
      EXPECT_EQ(fd->options().has_packed(), !r.packed.empty());
      // In proto2 a repeated field without the option is not packed, so both an empty column and
      // "no" expect false here. The check before it tells the two apart.
      EXPECT_EQ(fd->is_packed(), r.packed == "yes");
      ++checked;
    }
  }
  // Confirms that the loops really reached every field row and did not pass on empty lists.
  EXPECT_EQ(checked, 315);
}

TEST_F(SchemaDescriptor, EnumerationsHaveTheirValuesInOrder) {
  for (const auto& [full, values] : table_->values) {
    SCOPED_TRACE(full);
    const gp::EnumDescriptor* e = gp::DescriptorPool::generated_pool()->FindEnumTypeByName(full);
    ASSERT_NE(e, nullptr);
    // A fatal check, because the loop below indexes the rows with the descriptor's count.
    ASSERT_EQ(e->value_count(), static_cast<int>(values.size()));
    for (int i = 0; i < e->value_count(); ++i) {
      EXPECT_EQ(e->value(i)->name(), values[i].first);
      EXPECT_EQ(e->value(i)->number(), values[i].second) << values[i].first;
    }
  }
}

}  // namespace
