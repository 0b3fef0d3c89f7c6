// Failing disks under the settings store: each write, sync and rename that replacing a hive file
// makes is failed in turn (I/O error and disk full), one per run. The write is reported as not
// done, the hive keeps exactly its earlier text, no part of the new file is left beside it, and
// the next write goes through.
#include "core/settings/RegFile.h"
#include "core/settings/SVSettings.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

struct TRegFault {
    TRegFileStep step;
    int error;
    const char* name;
};

const std::vector<TRegFault> kFaults = {
    {TRegFileStep::rfWrite, EIO, "write: I/O error"},   {TRegFileStep::rfWrite, ENOSPC, "write: disk full"},
    {TRegFileStep::rfSync, EIO, "sync: I/O error"},     {TRegFileStep::rfSync, ENOSPC, "sync: disk full"},
    {TRegFileStep::rfRename, EIO, "rename: I/O error"}, {TRegFileStep::rfRename, ENOSPC, "rename: disk full"},
};

// Fails the nth step of one kind from now on; removed with its owner.
class TRegFaultScope {
public:
    TRegFaultScope(const TRegFault& fault, int n) {
        SetRegFileFaultHook([this, fault, n](TRegFileStep step) {
            if (step != fault.step || ++count_ != n) return 0;
            fired_ = true;
            return fault.error;
        });
    }
    ~TRegFaultScope() { SetRegFileFaultHook(nullptr); }
    bool Fired() const { return fired_; }

private:
    int count_ = 0;
    bool fired_ = false;
};

std::string FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& n : names) text += n + " ";
    return text;
}

bool WriteLanguage(TSVSettings& settings, const std::string& language) {
    return settings.WriteValue("Settings", "Default language", language.c_str(), skString,
                               static_cast<int>(language.size()) + 1, false);
}

}  // namespace

TEST(SettingsFaults, AHiveWriteThatFailsAtAnyStepLeavesTheHiveAsItWas) {
    std::ostringstream summary;
    for (const TRegFault& fault : kFaults) {
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(fault.name) + " #" + std::to_string(n));
            TPlatformPathsScope paths("faults-settings");
            TSVSettings settings;
            ASSERT_TRUE(WriteLanguage(settings, "da/dk"));
            settings.SetCustomLogo("logo.png");
            const fs::path hive = TNlSettings::HiveFileName(false);
            const std::string before = ReadFile(hive);
            const std::string files = FolderNames(hive.parent_path());

            bool written, fired;
            {
                TRegFaultScope scope(fault, n);
                written = WriteLanguage(settings, "sv/se");
                fired = scope.Fired();
            }
            if (fired) {
                EXPECT_FALSE(written) << "a write that failed is reported";
                EXPECT_EQ(ReadFile(hive), before);
                EXPECT_EQ(FolderNames(hive.parent_path()), files) << "no part of the new file is left";
                EXPECT_EQ(settings.GetDefaultLanguage(), "da/dk");
            } else {
                EXPECT_TRUE(written);
                EXPECT_EQ(settings.GetDefaultLanguage(), "sv/se");
            }
            EXPECT_TRUE(WriteLanguage(settings, "nb/no")) << "the next write goes through";
            EXPECT_EQ(settings.GetDefaultLanguage(), "nb/no");
            EXPECT_EQ(settings.GetCustomLogo(), "logo.png");
            if (!fired) break;
            ASSERT_LT(n, 100);
        }
        summary << " " << fault.name << " x" << n - 1 << ";";
    }
    std::cout << "settings write:" << summary.str() << "\n";
}
