// The exchange file's error catalogue: the error texts of the flex file that no other test meets,
// triggered through the public interface and compared by exact class and message.
#include "FlexTestSupport.h"

#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace velto::test {
namespace {

using FlexErrorsTest = FlexFileTest;

TEST_F(FlexErrorsTest, RecordsTooLongToScramble) {
    WriteFile(Path("long.txt"), "");
    auto file = MakeFile("long.txt", {"L;Record type;A;1;1;0", "L;Text;A;2;70000;0"});
    file->EncryptionKey = "SK";
    EXPECT_EQ(RaisedBy([&] { file->Open(); }),
              Raise<EDatabaseError>(FlexError("Records longer than 65533 bytes cannot be scrambled", file->FileName)));
    EXPECT_FALSE(file->Active());
}

// A device that takes no bytes: the record is written to the file's buffer, and the write to
// the device fails when the buffer goes out, saying that the disk is full and which file.
TEST_F(FlexErrorsTest, AWriteTheDeviceRefuses) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    auto file = MakeFile("unused.txt");
    file->FileName = "/dev/full";
    file->Open();
    EXPECT_EQ(RaisedBy([&] {
                  file->Append();
                  TNlFlexFile::SetRecordType(*file, "J");
                  file->FieldByName("J.Note").SetAsString("Note one");
                  file->Post();
                  file->Close();
              }),
              Raise<EDatabaseError>("The disk is full: /dev/full could not be written."));
}

}  // namespace
}  // namespace velto::test
