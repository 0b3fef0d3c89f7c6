// Writes the Paradox databases the import tests read, with the Paradox library's own writer, into
// a folder given on the command line: the five tables of an older version ("Patient", "Base",
// "Journal", "Exam", "Doctors") with Danish letters in the DOS code page 865, memos short enough
// for the record and long enough for the memo file, dates, a test patient and two doctors. The
// patients are a keyed table with its primary index, as the older versions kept them.
//
//   make_paradox_fixtures FOLDER old|new|protected
//
// "old" uses the old smoking coding (no smoking value 2 anywhere); "new" holds a smoking value 2,
// so its values stay as they are; "protected" is "new" with every table protected by a password
// (the library's writer leaves the memo file itself unencrypted, unlike the Paradox engine).
// Exit status 0 when every table was written.
extern "C" {
#include <paradox.h>
}

#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A value of a record: text, number or null.
struct TCell {
    enum { Null, Text, Number } kind = Null;
    std::string text;
    double number = 0;
};
TCell T(const std::string& text) { return {TCell::Text, text, 0}; }
TCell N(double number) { return {TCell::Number, "", number}; }
TCell Null() { return {}; }
// A date as the library stores it: days from 1 January of the year 1.
TCell D(int year, int month, int day) {
    return N(static_cast<double>(PX_GregorianToSdn(year, month, day) - 1721425));
}

struct TColumn {
    const char* name;
    char type;
    int length;
};

std::string Oem(const std::string& utf8) {
    iconv_t cd = iconv_open("CP865", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::perror("iconv_open");
        std::exit(1);
    }
    std::string out(utf8.size() * 2 + 1, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char* o = out.data();
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
        std::perror("iconv");
        std::exit(1);
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "make_paradox_fixtures: %s\n", what.c_str());
    std::exit(1);
}

// The primary index (".PX") of a keyed table whose first field is its key: the key field and the
// three short fields that point into the data file's blocks.
void WritePrimaryIndex(pxdoc_t* doc, const std::string& base, const TColumn& key) {
    pxdoc_t* index = PX_new();
    if (!index) Fail("out of memory");
    auto* fields = static_cast<pxfield_t*>(index->malloc(index, sizeof(pxfield_t) * 4, "index fields"));
    const TColumn columns[] = {key, {"Block", pxfShort, 2}, {"Count", pxfShort, 2}, {"Unused", pxfShort, 2}};
    for (int i = 0; i < 4; ++i) {
        fields[i].px_fname = PX_strdup(index, columns[i].name);
        fields[i].px_ftype = columns[i].type;
        fields[i].px_flen = columns[i].length;
        fields[i].px_fdc = 0;
    }
    if (PX_create_file(index, fields, 4, (base + ".PX").c_str(), pxfFileTypPrimIndex) < 0) Fail("cannot create " + base + ".PX");
    if (PX_write_primary_index(doc, index) < 0) Fail("cannot write the primary index of " + base);
    PX_close(index);
    PX_delete(index);
}

void WriteTable(const std::string& folder, const char* table, const std::vector<TColumn>& columns,
                const std::vector<std::vector<TCell>>& rows, const char* password, bool keyed = false) {
    pxdoc_t* doc = PX_new();
    if (!doc) Fail("out of memory");
    // The library takes the field list over and frees it with the document.
    const int n = static_cast<int>(columns.size());
    auto* fields = static_cast<pxfield_t*>(doc->malloc(doc, sizeof(pxfield_t) * columns.size(), "fields"));
    for (int i = 0; i < n; ++i) {
        fields[i].px_fname = PX_strdup(doc, columns[static_cast<size_t>(i)].name);
        fields[i].px_ftype = columns[static_cast<size_t>(i)].type;
        fields[i].px_flen = columns[static_cast<size_t>(i)].length;
        fields[i].px_fdc = 0;
    }
    const std::string base = folder + "/" + table;
    if (PX_create_file(doc, fields, n, (base + ".DB").c_str(), keyed ? pxfFileTypIndexDB : pxfFileTypNonIndexDB) < 0)
        Fail("cannot create " + base);
    if (keyed) PX_set_value(doc, "numprimkeys", 1);
    PX_set_parameter(doc, "tablename", table);
    PX_set_value(doc, "codepage", 865);
    if (password) PX_set_parameter(doc, "password", password);
    bool memo = false;
    for (const TColumn& c : columns) memo = memo || c.type == pxfMemoBLOb;
    if (memo && PX_set_blob_file(doc, (base + ".MB").c_str()) < 0) Fail("cannot create the memo file of " + base);
    std::vector<std::string> texts;  // the record's texts in the code page, alive until written
    for (const std::vector<TCell>& row : rows) {
        std::vector<pxval_t*> values(columns.size());
        texts.assign(columns.size(), std::string());
        for (size_t i = 0; i < columns.size(); ++i) {
            MAKE_PXVAL(doc, values[i]);
            values[i]->type = columns[i].type;
            const TCell& cell = row[i];
            if (cell.kind == TCell::Null) {
                values[i]->isnull = 1;
            } else if (cell.kind == TCell::Text) {
                texts[i] = Oem(cell.text);
                values[i]->value.str.val = texts[i].data();
                values[i]->value.str.len = static_cast<int>(texts[i].size());
            } else if (columns[i].type == pxfNumber) {
                values[i]->value.dval = cell.number;
            } else {
                values[i]->value.lval = static_cast<long>(cell.number);
            }
        }
        if (PX_insert_record(doc, values.data()) < 0) Fail("cannot write a record of " + base);
        for (pxval_t* v : values) FREE_PXVAL(doc, v);
    }
    if (keyed) WritePrimaryIndex(doc, base, columns[0]);
    PX_close(doc);
    PX_delete(doc);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) Fail("usage: make_paradox_fixtures FOLDER old|new|protected");
    const std::string folder = argv[1];
    const std::string kind = argv[2];
    if (kind != "old" && kind != "new" && kind != "protected") Fail("unknown kind " + kind);
    const char* password = kind == "protected" ? "Gammel kode" : nullptr;
    PX_boot();

    const std::string longMemo =
        "Blodtrykket er højt ved to målinger.\r\nKontrol om tre måneder; kost og motion gennemgået med "
        "patienten, som ønsker at vente med medicin. Æg, smør og fløde skæres ned. Næste gang måles også "
        "kolesterol, og der tales om rygning, som patienten gerne vil holde op med før sommerferien.";
    WriteTable(folder, "Patient",
               {{"Patient id", pxfAutoInc, 4}, {"Identity", pxfAlpha, 20}, {"Birth date", pxfDate, 4},
                {"Sequence id", pxfAlpha, 4}, {"First name", pxfAlpha, 30}, {"Last name", pxfAlpha, 30},
                {"Test", pxfLogical, 1}},
               {{N(1), T("170548-1234"), D(1948, 5, 17), T("1"), T("Søren"), T("Ærø-Åby"), N(0)},
                {N(2), Null(), D(1950, 1, 1), T("T"), T("Test"), T("Patient"), N(1)},
                {N(3), Null(), D(1955, 11, 2), T("2"), T("Inge"), T("Lund"), N(0)}},
               password, true);
    WriteTable(folder, "Base", {{"Patient id", pxfLong, 4}, {"Risk id", pxfShort, 2}, {"Examination", pxfNumber, 8}},
               {{N(1), N(5), N(1)}, {N(1), N(8), N(176)}, {N(2), N(7), N(0)}, {N(3), N(7), N(0)}, {N(3), N(5), N(2)}},
               password);
    WriteTable(folder, "Journal",
               {{"Journal id", pxfAutoInc, 4}, {"Patient id", pxfLong, 4}, {"Date", pxfDate, 4},
                {"Doctor", pxfAlpha, 50}, {"Memo", pxfMemoBLOb, 20}},
               {{N(1), N(1), D(2019, 3, 4), T("Dr. Åse Møller"), T(longMemo)},
                {N(2), N(1), D(2020, 1, 10), T("Dr. Bent Holm"), T("Kontrol")},
                {N(3), N(2), D(2021, 1, 1), T("Dr. Bent Holm"), T("Test")},
                {N(4), N(3), D(2018, 6, 30), T("Dr. Åse Møller"), Null()}},
               password);
    // Smoking is risk 3: under the old coding 1 meant a smoker, under the new one 2 does.
    const double secondSmoking = kind == "old" ? 0 : 2;
    WriteTable(folder, "Exam",
               {{"Journal id", pxfLong, 4}, {"Risk id", pxfShort, 2}, {"Examination", pxfNumber, 8},
                {"Treatment", pxfNumber, 8}, {"Transferred", pxfLogical, 1}},
               {{N(1), N(1), N(150), N(130), N(0)},
                {N(1), N(3), N(1), N(1), N(0)},
                {N(1), N(2), N(6.5), N(5), N(1)},
                {N(2), N(3), N(secondSmoking), N(secondSmoking), N(0)},
                {N(3), N(1), N(120), N(120), N(0)},
                {N(4), N(3), N(1), N(0), N(0)}},
               password);
    WriteTable(folder, "Doctors", {{"Doctor id", pxfAutoInc, 4}, {"Name", pxfAlpha, 50}},
               {{N(1), T("Dr. Åse Møller")}, {N(2), T("Dr. Bent Holm")}}, password);
    PX_shutdown();
    return 0;
}
