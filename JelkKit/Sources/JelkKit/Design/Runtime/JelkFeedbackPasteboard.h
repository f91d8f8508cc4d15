#pragma once

#include "JelkKit/Cloud/JelkFeedbackSubmission.h"

#include <optional>

class QClipboard;

// The image on the clipboard as a PNG screenshot for a feedback report: PNG bytes as they are, else TIFF bytes,
// else any image the clipboard holds, re-encoded as PNG. Nothing when the clipboard holds no readable image.
// Main thread only.
std::optional<JelkFeedbackScreenshot> jelkReadFeedbackScreenshot(const QClipboard& clipboard);
// The application's clipboard.
std::optional<JelkFeedbackScreenshot> jelkReadFeedbackScreenshotFromPasteboard();
