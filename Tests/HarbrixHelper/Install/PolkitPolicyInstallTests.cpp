// Where `make install` puts the helper's polkit policy: configures this source tree afresh (without the user
// interface and the tests, a few seconds) and installs only the policy, into a folder of its own.

#include "JelkKit/Platform/JelkProcessRunner.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "TestSupport/TemporaryHome.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

JelkProcessResult cmake(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {}) {
    return JelkProcessRunner::run({.executable = HARBRIX_CMAKE_COMMAND,
                                   .arguments = std::move(arguments),
                                   .environment = std::move(environment),
                                   .captureFullStdout = true,
                                   .timeLimit = std::chrono::minutes(5)});
}

// polkit reads actions only from /usr/share/polkit-1/actions: a system install puts the policy there, one under
// another prefix inside the prefix (a user may install there without writing the system's folder), and the folder
// given at configure time wins over both. The policy names the helper where that same install put it.
TEST(PolkitPolicyInstall, GoesUnderAGivenPrefixAndToPolkitsFolderForASystemInstall) {
    TestSupport::TemporaryDirectory work;
    const fs::path prefix = work.path() / "opt" / "harbrix";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        fs::path policy;
        std::string helper;
    };
    const Case cases[] = {
        {"a prefix given",
         {"-DCMAKE_INSTALL_PREFIX=" + prefix.string()},
         prefix / "share/polkit-1/actions/com.quillmoss.harbrix.policy",
         (prefix / "libexec/harbrix/harbrix-privileged-helper").string()},
        {"the default prefix",
         {},
         "/usr/share/polkit-1/actions/com.quillmoss.harbrix.policy",
         "/usr/local/libexec/harbrix/harbrix-privileged-helper"},
        {"/usr",
         {"-DCMAKE_INSTALL_PREFIX=/usr"},
         "/usr/share/polkit-1/actions/com.quillmoss.harbrix.policy",
         "/usr/libexec/harbrix/harbrix-privileged-helper"},
        {"a folder given",
         {"-DCMAKE_INSTALL_PREFIX=" + prefix.string(), "-DHARBRIX_POLKIT_POLICY_DIR=/etc/polkit"},
         "/etc/polkit/com.quillmoss.harbrix.policy",
         (prefix / "libexec/harbrix/harbrix-privileged-helper").string()},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path build = work.path() / ("build-" + std::to_string(index));
        const fs::path root = work.path() / ("root-" + std::to_string(index));
        ++index;
        std::vector<std::string> configure{"-S",           HARBRIX_SOURCE_DIR,       "-B",
                                           build.string(), "-DHARBRIX_BUILD_UI=OFF", "-DHARBRIX_BUILD_TESTS=OFF"};
        configure.insert(configure.end(), c.options.begin(), c.options.end());
        const JelkProcessResult configured = cmake(configure);
        ASSERT_EQ(configured.exitCode, 0) << configured.stdoutString() << configured.stderrString();
        const JelkProcessResult installed =
            cmake({"--install", build.string(), "--component", "harbrix-polkit"}, {{"DESTDIR", root.string()}});
        ASSERT_EQ(installed.exitCode, 0) << installed.stdoutString() << installed.stderrString();
        const fs::path policy = root / c.policy.relative_path();
        ASSERT_TRUE(fs::is_regular_file(policy)) << installed.stdoutString();
        const std::string text = JelkFileIO::readFile(policy).value_or("");
        EXPECT_NE(text.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + c.helper + "</annotate>"),
                  std::string::npos)
            << text;
        // Nothing else of the policy's lands anywhere else.
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            files += entry.is_regular_file() ? 1 : 0;
        }
        EXPECT_EQ(files, 1u);
    }
}

} // namespace
