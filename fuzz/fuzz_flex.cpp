// Fuzz target for the flex file format: arbitrary bytes are opened as an exchange file with a
// fixed set of record types (one of them reaching past the longest record) and walked forward and
// back, reading every field of every line, going to bookmarks and reading long texts. The first
// byte chooses the options: bit 0 a scramble key, bit 1 the OEM code page, bit 2 the date format
// "ddmmyy", bit 3 a writing pass (edit the first line, append lines and a long text, then read it
// all again). Errors of the program's hierarchy are expected outcomes; crashes, sanitizer reports
// and hangs are findings.
//
// Run (from the build folder; new inputs go to the first folder, the seeds stay as they are):
//   fuzz/fuzz_flex -max_total_time=480 -timeout=10 corpus-flex ../fuzz/corpus/fuzz_flex
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "exchange/NlFlexFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::vector<std::string> kSchemes = {
    "0;Record type;A;1;1;0", "0;Format;A;2;8;0",       "0;Created;D;10;8;0",   "0;Count;N;18;6;0",
    "P;Record type;A;1;1;0", "P;Name;A;2;20;0",        "P;Birth date;D;22;8;0", "P;Smoker;L;30;1;0",
    "P;Weight;N;31;7;2",     "J;Record type;A;1;1;0",  "J;Note;A;2;10;0",       "E;Record type;A;1;1;0",
    "E;Value;N;2;5;3",       "E;Date;D;7;6;0",         "X;Record type;A;1;1;0", "X;Far;A;60;10;0",
};

constexpr int kMaxLines = 400;

std::string FilePath() {
    static const std::string path = "/tmp/fuzz-flex-" + std::to_string(getpid()) + ".txt";
    return path;
}

void ReadFields(velto::TNlFlexFile& file) {
    (void)file.RecordType();
    (void)file.CurrentScheme();
    (void)file.RecNo();
    for (const auto& f : file.Fields()) {
        velto::Variant v = f->Value();
        (void)v.IsNull();
        (void)f->AsString();
    }
}

void Walk(velto::TNlFlexFile& file) {
    std::vector<velto::TBookmark> marks;
    int lines = 0;
    for (file.First(); !file.Eof() && lines < kMaxLines; file.Next(), ++lines) {
        ReadFields(file);
        if (lines % 7 == 0) marks.push_back(file.GetBookmark());
    }
    (void)file.RecordCount();
    lines = 0;
    for (file.Last(); !file.Bof() && lines < kMaxLines; file.Prior(), ++lines) ReadFields(file);
    for (const velto::TBookmark& m : marks) {
        try {
            file.GotoBookmark(m);
            ReadFields(file);
        } catch (const velto::Exception&) {
        }
    }
    file.First();
    lines = 0;
    while (!file.Eof() && lines++ < kMaxLines) {
        if (file.RecordType() == "J")
            (void)file.ReadLongText("Note");
        else
            file.Next();
    }
}

void Write(velto::TNlFlexFile& file, const uint8_t* data, size_t size) {
    file.First();
    if (!file.Eof()) {
        try {
            file.Edit();
            if (velto::TField* f = file.FindTypeField("Name")) f->SetAsString("Ærø Ω");
            if (velto::TField* f = file.FindTypeField("Weight")) f->SetAsFloat(-12.345);
            file.Post();
        } catch (const velto::Exception&) {
            file.Cancel();
        }
    }
    file.Append();
    velto::TNlFlexFile::SetRecordType(file, "E");
    file.FieldByName("E.Value").SetAsFloat(0.125);
    file.FieldByName("E.Date").SetAsDateTime(velto::EncodeDate(1999, 12, 31));
    file.Post();
    const size_t n = std::min<size_t>(size, 64);
    file.WriteLongText("J", "Note", std::string(reinterpret_cast<const char*>(data), n));
    file.FlushBuffers();
}

void RemoveFile() { std::remove(FilePath().c_str()); }

}  // namespace

// The file of the inputs goes when the run ends (a crash leaves it for a look).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The path exists before the handler is registered, so it is destroyed after the handler ran.
    (void)FilePath();
    std::atexit(RemoveFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    {
        FILE* out = std::fopen(FilePath().c_str(), "wb");
        if (!out) return 0;
        if (size > 1) std::fwrite(data + 1, 1, size - 1, out);
        std::fclose(out);
    }
    velto::TNlFlexFile file;
    file.Name = "FuzzFile";
    file.FileName = FilePath();
    file.SetSchemeList(kSchemes);
    if (options & 1) file.EncryptionKey = "k3Y!x9";
    file.OEM = (options & 2) != 0;
    if (options & 4) file.DateFormat = "ddmmyy";
    const bool writing = (options & 8) != 0;
    file.ReadOnly = !writing;
    try {
        file.Open();
        Walk(file);
        if (writing) {
            Write(file, data + 1, size - 1);
            Walk(file);
        }
        file.Close();
    } catch (const velto::Exception&) {
    }
    return 0;
}
