#pragma once

#include "JelkKit/Cloud/JelkFeedbackService.h"

#include <QAbstractButton>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

namespace JelkFeedbackService {

// Opens the feedback page (webFeedbackURL) in the desktop's browser. When no address can be formed or no browser
// starts, a notice beside `anchor` (the control that asked; none: at the pointer) says so and where the page is;
// a notice for a control that has gone meanwhile is dropped. Main thread.
void openInBrowser(const std::string& appName, const JelkAppVersion& version, JelkFeedbackKind kind,
                   JelkLanguage language, const std::optional<std::string>& baseURL = std::nullopt,
                   QWidget* anchor = nullptr);

// What opens web addresses: it calls `failed` on the main thread, at once or later, when no browser could be
// started. The desktop's xdg-open (never a shell), waited for on a thread of its own, else Qt's own opener, unless
// a test put something else here.
using JelkURLOpenerFunction = std::function<void(const QUrl& url, std::function<void()> failed)>;
JelkURLOpenerFunction& urlOpener();

// The notice when no browser opened; `address` is the page's, empty when none could be formed.
QString browserFailureNotice(const std::string& address, JelkLanguage language);

} // namespace JelkFeedbackService

enum class JelkFeedbackButtonStyle { compactIcon, labeledPill };

// Takes the user to the maker's feedback web page for this application: a small icon chip, or a glass pill with the
// title. It shows no progress; when no browser opens, a notice beside it says so.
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
