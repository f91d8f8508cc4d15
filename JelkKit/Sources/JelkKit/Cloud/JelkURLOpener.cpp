#include "JelkKit/Cloud/JelkURLOpener.h"

#include "JelkKit/Cloud/JelkHttpClient.h"
#include "JelkKit/Platform/JelkBinaryLocator.h"
#include "JelkKit/Platform/JelkProcessRunner.h"

#include <thread>

namespace {

class XdgURLOpener final : public JelkURLOpening {
public:
    explicit XdgURLOpener(JelkProcessRunning& runner) : runner_(runner) {}

    bool open(const std::string& url) override {
        if (!JelkHttpClient::parseURL(url)) {
            return false;
        }
        const auto xdgOpen = JelkBinaryLocator::locate("xdg-open");
        if (!xdgOpen) {
            return false;
        }
        // xdg-open may stay until the browser it started exits, so it never runs on the caller's thread.
        std::thread([&runner = runner_, executable = *xdgOpen, url] {
            try {
                runner.run({.executable = executable, .arguments = {url}});
            } catch (const std::exception&) {
                // The browser not opening is not reported; the views also show the address for copying.
            }
        }).detach();
        return true;
    }

private:
    JelkProcessRunning& runner_;
};

} // namespace

std::shared_ptr<JelkURLOpening> JelkURLOpening::xdgOpen(JelkProcessRunning* runner) {
    return std::make_shared<XdgURLOpener>(runner != nullptr ? *runner : JelkProcessRunner::system());
}
