#pragma once

#include "JelkKit/Cloud/JelkFeedbackService.h"

#include <QAbstractButton>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

namespace JelkFeedbackService {

// Opens the feedback page (webFeedbackURL) in the desktop's browser; nothing happens when no address can be
// formed. The browser's answer is not reported. Main thread.
void openInBrowser(const std::string& appName, const JelkAppVersion& version, JelkFeedbackKind kind,
                   JelkLanguage language, const std::optional<std::string>& baseURL = std::nullopt);

// What opens web addresses: QDesktopServices (xdg-open, never a shell) unless a test put something else here.
std::function<void(const QUrl&)>& urlOpener();

} // namespace JelkFeedbackService

enum class JelkFeedbackButtonStyle { compactIcon, labeledPill };

// Takes the user to the maker's feedback web page for this application: a small icon chip, or a glass pill with the
// title. It shows no progress and no error.
class JelkFeedbackButton : public QAbstractButton {
    Q_OBJECT
public:
    JelkFeedbackButton(std::string appName, JelkAppVersion version, JelkFeedbackKind kind, JelkLanguage language,
                       JelkFeedbackButtonStyle style, std::optional<std::string> baseURL = std::nullopt,
                       QWidget* parent = nullptr);

    JelkFeedbackButtonStyle style() const { return style_; }
    QSize sizeHint() const override;

    static QString toolTipText(JelkLanguage language);
    static QString pillTitle(JelkLanguage language);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::string appName_;
    JelkAppVersion version_;
    JelkFeedbackKind kind_;
    JelkLanguage language_;
    JelkFeedbackButtonStyle style_;
    std::optional<std::string> baseURL_;
    class JelkButton* pill_ = nullptr;
};
