// The database engine the tables will sit on: SQLCipher linked into the program, so that a
// key really encrypts the file and a wrong key cannot read it.
#include "core/db/Database.h"
#include "tests/support/TestFiles.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using velto::TConnection;

namespace {

struct Db {
    TConnection handle;
    explicit Db(const std::string& path) {
        EXPECT_EQ(handle.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
    }
    int Key(const std::string& key) { return sqlite3_key(handle.Get(), key.data(), static_cast<int>(key.size())); }
    int Exec(const char* sql) { return sqlite3_exec(handle.Get(), sql, nullptr, nullptr, nullptr); }
};

}  // namespace

TEST(SqlCipher, KeyEncryptsAndAWrongKeyCannotRead) {
    const velto::test::TTempDir dir("cipher");
    const std::string path = (dir.path() / "test.db").string();
    {
        Db db(path);
        ASSERT_EQ(db.Key("secret"), SQLITE_OK);
        ASSERT_EQ(db.Exec("CREATE TABLE \"Patient\" (\"Last name\" VARCHAR(30)); "
                          "INSERT INTO \"Patient\" VALUES ('Hansen');"),
                  SQLITE_OK);
    }
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("Hansen"), std::string::npos) << "the file holds clear text";
    EXPECT_NE(bytes.rfind("SQLite format 3", 0), 0u) << "the file has a plain SQLite header";
    {
        Db db(path);
        ASSERT_EQ(db.Key("wrong"), SQLITE_OK);
        EXPECT_EQ(db.Exec("SELECT count(*) FROM sqlite_master;"), SQLITE_NOTADB);
    }
    {
        Db db(path);
        ASSERT_EQ(db.Key("secret"), SQLITE_OK);
        EXPECT_EQ(db.Exec("SELECT \"Last name\" FROM \"Patient\";"), SQLITE_OK);
    }
}
