#pragma once

#include <string>

// The usage text (nine lines, no final line feed) printed for the help commands and an empty command line.
std::string harbrixUsageText();

// "harbrix v<version> (<build>) (Quillmoss Headless Firewall CLI)".
std::string harbrixVersionLine();
