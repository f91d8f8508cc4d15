// Gallery page of the keyboard focus ring: the studio's header, the live radar's filter bar, the App Trust list,
// a rule row's delete button, the menu-bar popover and the new-profile sheet, each with the keyboard focus (reached
// with Tab) on one of their controls.
#include "Gallery.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/MenuBarBrixPopoverView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "HarbrixApp/Views/RulesAndProfilesTabView.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <functional>
#include <memory>

namespace {

// `widget` shown at `size` with the keyboard focus moved by Tab onto the first control `pick` accepts, then
// `tabsOn` more presses of Tab, grabbed and cut to `crop` (an empty rectangle keeps the whole picture).
QImage withKeyboardFocus(QWidget* widget, QSize size, const std::function<bool(QWidget*)>& pick, QRect crop = {},
                         int tabsOn = 0) {
    // The widget counts as visible and gets its layout without a window appearing on the screen,
    // which the visibility check below depends on.
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    widget->resize(size);
    widget->show();
    widget->activateWindow();
    // Keyboard focus belongs to the active window, so the widget is made active before a control
    // is given focus.
    QApplication::setActiveWindow(widget);
    // Lets the pending show and layout events run, so that the search sees the controls in their
    // final state.
    QApplication::processEvents();
    for (QWidget* candidate : widget->findChildren<QWidget*>()) {
        // `pick` is asked last, and only about visible controls that Tab can reach, because some
        // callers change the list's current row inside it.
        if (candidate->isVisible() && candidate->focusPolicy() & Qt::TabFocus && pick(candidate)) {
            // The Tab reason marks the focus as coming from the keyboard rather than from a click
            // or from code.
            candidate->setFocus(Qt::TabFocusReason);
            for (int press = 0; press < tabsOn; ++press) {
                QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                // Each press goes to the control first picked, not to whatever has the focus by
                // then. This suits a list that handles Tab itself and steps through the buttons of
                // its row.
                QApplication::sendEvent(candidate, &tab);
            }
            // Only the first match is focused. If nothing matches, the picture is still taken,
            // without the focus this function would have set.
            break;
        }
    }
    QApplication::processEvents();
    QImage image = galleryGrab(widget, size);
    // `crop` is in logical units while QImage::copy counts device pixels: at a ratio of 2, a crop
    // of 1220 by 80 copies 2440 by 160 pixels.
    return crop.isEmpty()
               ? image
               : image.copy(QRect(crop.topLeft() * image.devicePixelRatio(), crop.size() * image.devicePixelRatio()));
}

// Compares the whole text exactly, so the caller must pass the label in the language the view is
// shown in. Widgets that are not buttons give false.
bool buttonReads(QWidget* widget, const QString& text) {
    const auto* button = qobject_cast<QAbstractButton*>(widget);
    return button != nullptr && button->text() == text;
}

// Takes five pictures, each from its own fixture so that no tab, focus or selection carries over,
// then stacks them from top to bottom on one page.
QImage focusRingPage(JelkLanguage language) {
    const auto t = [language](std::string_view en, std::string_view tr) { return jelkQText(en, tr, language); };
    std::vector<QImage> bands;
    {
        BrixStudioFixture fixture;
        fixture.viewModel().setLanguage(language);
        fixture.viewModel().setSelectedTab(BrixStudioTab::liveRadar);
        bands.push_back(withKeyboardFocus(
            new MainBrixStudioView(fixture.viewModel()), {1220, 790},
            [&](QWidget* w) { return buttonReads(w, t("Rules & Packs", "Kurallar & Paketler")); }, {0, 0, 1220, 80}));
    }
    {
        // The same tab as the band above, cut lower down: 70 units from y = 540, where the filter
        // buttons are.
        BrixStudioFixture fixture;
        fixture.viewModel().setLanguage(language);
        fixture.viewModel().setSelectedTab(BrixStudioTab::liveRadar);
        bands.push_back(withKeyboardFocus(new MainBrixStudioView(fixture.viewModel()), {1220, 790},
                                          [&](QWidget* w) { return buttonReads(w, t("Blocked", "Engelli")); },
                                          {0, 540, 1220, 70}));
    }
    {
        // A list the keyboard is in: the ring goes round its current row.
        auto fixture = BrixStudioFixture::populated();
        fixture->viewModel().setLanguage(language);
        fixture->viewModel().setSelectedTab(BrixStudioTab::appTrust);
        bands.push_back(withKeyboardFocus(new MainBrixStudioView(fixture->viewModel()), {1220, 790},
                                          [](QWidget* w) {
                                              auto* list = qobject_cast<QListView*>(w);
                                              // More than one row is required because the next
                                              // step makes row 1, the second, current; an index
                                              // past the end would be invalid and leave no current
                                              // row.
                                              if (list != nullptr && list->model() != nullptr &&
                                                  list->model()->rowCount() > 1) {
                                                  list->setCurrentIndex(list->model()->index(1, 0));
                                                  return true;
                                              }
                                              return false;
                                          },
                                          {0, 80, 1220, 240}));
    }
    {
        // Tab goes on from a list's current row to the buttons drawn in it: the ring goes round the rule's delete.
        auto fixture = BrixStudioFixture::populated();
        fixture->viewModel().setLanguage(language);
        fixture->viewModel().setSelectedTab(BrixStudioTab::rulesProfiles);
        bands.push_back(withKeyboardFocus(
            new MainBrixStudioView(fixture->viewModel()), {1220, 790},
            [](QWidget* w) {
                auto* list = qobject_cast<QListView*>(w);
                // The model's type tells the rule list from any other list in the window. The
                // three presses of Tab passed below then lead from its second row to the delete
                // button.
                if (list != nullptr && dynamic_cast<BrixRuleListModel*>(list->model()) != nullptr &&
                    list->model()->rowCount() > 1) {
                    list->setCurrentIndex(list->model()->index(1, 0));
                    return true;
                }
                return false;
            },
            {340, 224, 880, 166}, 3));
    }
    {
        BrixStudioFixture fixture;
        fixture.viewModel().setLanguage(language);
        auto* view = new MenuBarBrixPopoverView(
            fixture.viewModel(), [] {}, JelkProductPalette::deepEmerald.accentColor());
        // The popover is grabbed uncropped, at its fixed width and the height its own size hint
        // asks for.
        QImage popover = withKeyboardFocus(view, {MenuBarBrixPopoverView::popoverWidth, view->sizeHint().height()},
                                           [](QWidget* w) { return w->objectName() == "popoverMode_silentDeny"; });
        // Static, so it outlives this block and the same state serves each drawing of the page.
        static RuleTesterUIState state;
        QImage sheet = withKeyboardFocus(new NewProfileSheet(fixture.viewModel(), state), NewProfileSheet::sheetSize(),
                                         [](QWidget* w) { return qobject_cast<StudioSegmentedPicker*>(w) != nullptr; });
        // The taller picture sets the height. At a ratio of 2, pictures 1000 and 1200 pixels high
        // give 600 logical units, which the multiplication turns back into 1200 pixels.
        QImage pair(
            QSize(1220, std::max(popover.height(), sheet.height()) / static_cast<int>(popover.devicePixelRatio())) *
                popover.devicePixelRatio(),
            QImage::Format_ARGB32_Premultiplied);
        // Set before the painter starts, so that the positions below are logical units and the
        // sheet begins at x = 380 at any ratio.
        pair.setDevicePixelRatio(popover.devicePixelRatio());
        pair.fill(Qt::transparent);
        QPainter painter(&pair);
        painter.drawImage(QPoint(0, 0), popover);
        painter.drawImage(QPoint(380, 0), sheet);
        // Painting must end before the picture is copied into the list.
        painter.end();
        bands.push_back(pair);
    }
    int height = 0;
    for (const QImage& band : bands) {
        // Each band takes its logical height plus a gap of 16. The four cropped bands, 80, 70, 240
        // and 166 high, take 96 + 86 + 256 + 182 = 620, so the popover and sheet start at y = 620.
        height += static_cast<int>(band.height() / band.devicePixelRatio()) + 16;
    }
    // The list is never empty here, and the first band's ratio stands for all of them.
    const double ratio = bands.front().devicePixelRatio();
    QImage page(QSize(1220, height) * ratio, QImage::Format_ARGB32_Premultiplied);
    page.setDevicePixelRatio(ratio);
    // This colour shows in the gaps and through the transparent parts of the last band.
    page.fill(QColor(8, 30, 34));
    QPainter painter(&page);
    int y = 0;
    for (const QImage& band : bands) {
        painter.drawImage(QPoint(0, y), band);
        // Must advance by the same amount as the height sum above, or the last band would be cut
        // off or leave spare ground.
        y += static_cast<int>(band.height() / band.devicePixelRatio()) + 16;
    }
    painter.end();
    return page;
}

} // namespace

HARBRIX_GALLERY_PAGE("focus-ring", focusRingPage);
