#pragma once

#include <memory>
#include <string>

class JelkProcessRunning;

// Opens web addresses in the user's default browser. Only absolute http and https addresses are opened; anything
// else (other schemes, text that does not parse) is refused. Implementations return at once and never block on
// the browser.
class JelkURLOpening {
public:
    virtual ~JelkURLOpening() = default;
    // True when the address was handed to the browser launcher.
    virtual bool open(const std::string& url) = 0;

    // The desktop's opener: xdg-open with the address as its one argument, run through `runner` on a thread of
    // its own. The default instance uses the kit's process runner.
    static std::shared_ptr<JelkURLOpening> xdgOpen(JelkProcessRunning* runner = nullptr);
};
