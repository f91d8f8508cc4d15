// The App Trust tab: the search, the selection rule, the application list and the tab's frame.

#include "HarbrixApp/Views/AppTrustInspectorTabView.h"

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
#include "JelkKit/Design/Controls/JelkFocusRing.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <unordered_map>

// Texts and rules

namespace AppTrust {

// Returns pointers into apps, not copies, in their original order, so the vector passed in must
// stay alive and unchanged for as long as the result is used; render() relies on this until its
// last line.
std::vector<const ObservedAppProfile*> filteredApps(const std::vector<ObservedAppProfile>& apps,
                                                    std::string_view searchText) {
    std::vector<const ObservedAppProfile*> listed;
    listed.reserve(apps.size());
    // The query and the fields are both lowercased, so case makes no difference. Trimming comes
    // first, so a query of blanks counts as empty and lists every application.
    const std::string query = jelkLowercased(jelkTrimmed(searchText));
    for (const ObservedAppProfile& app : apps) {
        if (query.empty()) {
            listed.push_back(&app);
            continue;
        }
        // A match in one field is enough, and the break keeps an application from being listed
        // twice when, say, both its name and its path contain the query.
        for (const std::string* field :
             {&app.displayName, &app.bundleIdentifier, &app.signature.teamIdentifier, &app.executablePath}) {
            if (jelkLowercased(*field).find(query) != std::string::npos) {
                listed.push_back(&app);
                break;
            }
        }
    }
    return listed;
}

// Picks the application to show from the filtered list. If the chosen key has been filtered out or
// was never set, the first listed one stands in: with a and b listed and c chosen, a is returned.
// The stored key is not touched here, so c comes back once the search lets it through again. The
// result is null only when nothing is listed.
const ObservedAppProfile* selectedApp(const std::vector<const ObservedAppProfile*>& filtered,
                                      const std::optional<std::string>& selectedKey) {
    if (selectedKey) {
        for (const ObservedAppProfile* app : filtered) {
            if (app->key == *selectedKey) {
                return app;
            }
        }
    }
    return filtered.empty() ? nullptr : filtered.front();
}

// Chooses the second line of a row's right column. Transfer rates win over listening ports, so an
// application with both shows its rates; one with neither gets no line at all, and the delegate
// then centres the outbound count alone.
std::optional<TrafficLine> trafficLine(const ObservedAppProfile& app, JelkLanguage language) {
    // Both directions: an application that only uploads must not read as idle ("↓0 B/s").
    if (auto rates = LiveRadar::flowRatesText(app.bytesInPerSecond, app.bytesOutPerSecond)) {
        return TrafficLine{TrafficLine::Kind::rates, std::move(*rates)};
    }
    // Reached only when flowRatesText gave no text. Two listening ports read "2 listen" in
    // English.
    if (!app.activeListeningPorts.empty()) {
        return TrafficLine{TrafficLine::Kind::listening, std::to_string(app.activeListeningPorts.size()) + " " +
                                                             jelkText("listen", "dinleyen", language)};
    }
    return std::nullopt;
}

std::string outboundText(const ObservedAppProfile& app, JelkLanguage language) {
    return std::to_string(app.activeOutboundCount) + " " + jelkText("out", "giden", language);
}

// Falls back to the process name when there is no bundle identifier.
std::string subtitle(const ObservedAppProfile& app) {
    return app.bundleIdentifier.empty() ? app.processName : app.bundleIdentifier;
}

// Takes the smallest process ID, so the answer does not depend on the order of the list: 412 and
// 97 give 97. The empty check has to come first, because min_element would return the end iterator
// and reading through it is undefined.
std::optional<std::int32_t> actionPID(const ObservedAppProfile& app) {
    if (app.pids.empty()) {
        return std::nullopt;
    }
    return *std::min_element(app.pids.begin(), app.pids.end());
}

std::vector<MetaLine> signatureLines(const ObservedAppProfile& app, JelkLanguage language) {
    static const std::string emDash = "—";
    // emDash is static, so the lambda needs no capture for it, and the result is a copy that does
    // not depend on the profile's lifetime.
    const auto orDash = [](const std::string& value) { return value.empty() ? emDash : value; };
    const CodeSignatureInfo& signature = app.signature;
    std::string authorities;
    for (const std::string& name : signature.authorityNames) {
        // The separator is chosen before the name is appended, while the string still shows
        // whether something precedes it. Names A, B and C become "A → B → C", with no arrow at
        // either end.
        authorities += (authorities.empty() ? "" : " → ") + name;
    }
    std::string pids;
    for (const std::int32_t pid : app.pids) {
        pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
    }
    return {
        {jelkText("Executable Path", "Çalıştırılabilir Yol", language), orDash(app.executablePath)},
        {jelkText("Signing ID", "İmza Kimliği", language), orDash(signature.signingIdentifier)},
        // The distribution's own packages and locally installed ones both come without a separate origin, so an
        // empty team says nothing about a vendor: it is shown as missing, like the other empty facts.
        {jelkText("Team ID", "Ekip Kimliği", language), orDash(signature.teamIdentifier)},
        {jelkText("CDHash", "Kod Özeti (CDHash)", language), orDash(signature.cdHash)},
        {jelkText("Hardened Runtime", "Sıkılaştırılmış Çalışma", language),
         signature.isHardenedRuntime ? jelkText("Yes (Protected)", "Evet (Korumalı)", language)
                                     : jelkText("No", "Hayır", language)},
        {jelkText("Certificate Authority", "Sertifika Zinciri", language), orDash(authorities)},
        {jelkText("PIDs", "Süreç Kimlikleri", language), pids},
    };
}

// The label is looked up for TCP whatever the port, and the port number is always printed in front
// of it.
std::string portChipText(std::int64_t port) {
    return ":" + std::to_string(port) + " (" + CIDRAndGeoEngine::serviceLabel(port, BrixTransportProtocol::tcp) + ")";
}

std::string hostsTitle(std::size_t count, JelkLanguage language) {
    return jelkText("Active Remote Hosts", "Aktif Uzak Sunucular", language) + " (" + std::to_string(count) + ")";
}

std::string searchPlaceholder(JelkLanguage language) {
    return jelkText("Search apps, Team IDs, paths…", "Uygulama, Ekip Kimliği, dosya yolu ara…", language);
}

std::string emptyDetailText(JelkLanguage language) {
    return jelkText("Select an app to inspect its cryptographic code signature & sockets.",
                    "Kod imzasını ve ağ profilini incelemek için bir uygulama seçin.", language);
}

} // namespace AppTrust

// Presentation state

void AppTrustUIState::setSelectedAppKey(std::optional<std::string> key) {
    // The new key is stored before changed() goes out, because the tab's render() is connected to
    // that signal and reads the state back. The signal is sent even if the key is the same as
    // before.
    selectedAppKey_ = std::move(key);
    emit changed();
}

void AppTrustUIState::setSearchText(std::string text) {
    searchText_ = std::move(text);
    emit changed();
}

// List model

void AppTrustListModel::setApps(std::vector<ObservedAppProfile> apps, std::optional<std::string> highlightedKey,
                                JelkLanguage language) {
    // Compares keys position by position; the four-iterator form also returns false when the
    // lengths differ. Only the keys count here, so new traffic figures or another highlighted row
    // still take the short path below.
    const bool sameRows = std::equal(apps.begin(), apps.end(), apps_.begin(), apps_.end(),
                                     [](const auto& a, const auto& b) { return a.key == b.key; });
    highlightedKey_ = std::move(highlightedKey);
    language_ = language;
    if (sameRows) {
        // With the same keys in the same places, existing indexes still point at the right
        // applications, so replacing the contents is enough.
        apps_ = std::move(apps);
        // An empty list has no last row to name in the signal. Otherwise the whole range is
        // reported, since a change of highlight or language can alter rows whose profile stayed
        // the same.
        if (!apps_.empty()) {
            emit dataChanged(index(0), index(rowCount() - 1));
        }
        return;
    }
    // A new order or a new set of applications: the rows are laid out again by key, as the live list's are, and
    // the pressed, current and hovered rows follow their application. A reset would forget the pressed row, and a
    // click whose press and release straddle a capture would do nothing.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    // Maps each key to its row in the new list. emplace keeps the first entry, so with a repeated
    // key the earliest row wins.
    std::unordered_map<std::string, int> newRowOfKey;
    for (std::size_t row = 0; row < apps.size(); ++row) {
        newRowOfKey.emplace(apps[row].key, static_cast<int>(row));
    }
    // Read after layoutAboutToBeChanged, since views may create persistent indexes in answer to
    // that signal, and before apps_ is replaced, since the loop below needs the old rows to find
    // their keys.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        // Goes from old row to key to new row. If the keys a, b, c become c, a, then row 0 moves
        // to 1, row 2 moves to 0, and row 1 gets an invalid index because b is gone. The row check
        // keeps the lookup inside apps_.
        const auto found = index.row() < rowCount() ? newRowOfKey.find(apps_[static_cast<std::size_t>(index.row())].key)
                                                    : newRowOfKey.end();
        after.push_back(found != newRowOfKey.end() ? createIndex(found->second, index.column()) : QModelIndex());
    }
    // The old list can go only now that every old row has been translated. The persistent indexes
    // are then updated before layoutChanged, so that views reacting to it already see the new
    // positions.
    apps_ = std::move(apps);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::NoLayoutChangeHint);
}

// False for every row when no key is highlighted. The comparison is by key, so the highlight
// follows its application when the order changes.
bool AppTrustListModel::isHighlighted(int row) const {
    return highlightedKey_ && appAt(row).key == *highlightedKey_;
}

int AppTrustListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a row has no children, so a valid parent reports zero.
    return parent.isValid() ? 0 : static_cast<int>(apps_.size());
}

QVariant AppTrustListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const ObservedAppProfile& app = appAt(index.row());
    switch (role) {
    // The tab's click and keyboard handlers read this role and store the key instead of the row
    // number, which a later update could give to another application.
    case keyRole:
        return QString::fromStdString(app.key);
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return jelkPlainText(QString::fromStdString(app.displayName));
    default:
        return {};
    }
}

// Row delegate

AppTrustRowDelegate::AppTrustRowDelegate(BrixStudioViewModel& viewModel, QColor accent, QObject* parent)
    : QStyledItemDelegate(parent), viewModel_(viewModel), accent_(std::move(accent)) {}

// The height includes the gap below the row, which paint() takes off again. It does not depend on
// the index, as the list's uniform item sizes require.
QSize AppTrustRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), rowHeight + rowSpacing};
}

void AppTrustRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Painting needs the whole profile, the highlight and the language, which the model's roles do
    // not offer. The view must therefore use this model directly: with a proxy in between, the
    // cast gives null and the row stays blank.
    const auto* model = dynamic_cast<const AppTrustListModel*>(index.model());
    if (model == nullptr) {
        return;
    }
    const ObservedAppProfile& app = model->appAt(index.row());
    const bool highlighted = model->isHighlighted(index.row());
    const JelkLanguage language = model->language();
    const QColor trust = LiveRadar::trustTint(app.signature.status, accent_);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The rows stand rowSpacing apart: the gap is the bottom of each row's rectangle.
    const QRectF row = QRectF(option.rect).adjusted(0, 0, 0, -rowSpacing);
    QColor fill = accent_;
    fill.setAlphaF(0.22F);
    QColor stroke = accent_;
    stroke.setAlphaF(0.68F);
    jelkFillAndStrokeInside(*painter, row, 10, highlighted ? fill : JelkGlassTokens::surface1(),
                            highlighted ? stroke : JelkGlassTokens::borderSubtle());

    const QRectF content = row.adjusted(9, 9, -9, -9);
    // Icon, 28 × 28 with rounded corners.
    const QRectF iconRect(content.left(), content.center().y() - 14, 28, 28);
    // A save of its own for the icon, so the rounded clip ends with the matching restore;
    // otherwise the texts drawn later would be cut to the icon's shape.
    painter->save();
    painter->setClipPath(jelkContinuousRoundedRect(iconRect, 7));
    viewModel_.icon(app.executablePath, app.bundleIdentifier).paint(painter, iconRect.toRect());
    painter->restore();

    // Right column: the outbound count over the traffic line.
    const QFont countFont = jelkMonospacedFont(11, QFont::DemiBold);
    const std::optional<AppTrust::TrafficLine> traffic = AppTrust::trafficLine(app, language);
    // The weight is settled before measuring, because bold and normal text differ in width and the
    // column is sized from this same font.
    const QFont trafficFont = jelkMonospacedFont(
        10, traffic && traffic->kind == AppTrust::TrafficLine::Kind::listening ? QFont::Bold : QFont::Normal);
    const QString count = QString::fromStdString(AppTrust::outboundText(app, language));
    const QString trafficText = traffic ? QString::fromStdString(traffic->text) : QString();
    // The wider of the two texts sets the column's width. Without a traffic line the text is empty
    // and measures zero, so the count decides alone.
    const int rightWidth = std::max(QFontMetrics(countFont).horizontalAdvance(count),
                                    QFontMetrics(trafficFont).horizontalAdvance(trafficText));
    const QRectF right(content.right() - rightWidth, content.top(), rightWidth, content.height());
    const double countHeight = QFontMetrics(countFont).height();
    // Includes the 2 pixel gap above the traffic line, which is why the drawing below subtracts 2
    // again. With heights of 14 and 13, the block is 14 + 15 = 29 high and starts 14.5 above the
    // row's centre.
    const double trafficHeight = traffic ? QFontMetrics(trafficFont).height() + 2 : 0;
    const double rightTop = content.center().y() - (countHeight + trafficHeight) / 2;
    painter->setFont(countFont);
    painter->setPen(JelkGlassTokens::textSecondary());
    painter->drawText(QRectF(right.left(), rightTop, right.width(), countHeight), Qt::AlignRight | Qt::AlignVCenter,
                      count);
    if (traffic) {
        painter->setFont(trafficFont);
        painter->setPen(traffic->kind == AppTrust::TrafficLine::Kind::rates ? accent_ : JelkGlassTokens::warning());
        painter->drawText(QRectF(right.left(), rightTop + countHeight + 2, right.width(), trafficHeight - 2),
                          Qt::AlignRight | Qt::AlignVCenter, trafficText);
    }

    // Identity: the name and the trust symbol over the trust label.
    const double left = iconRect.right() + 10;
    // The identity gets what is left between icon and right column, with 10 pixels of air on each
    // side. A wide right column could push this below zero, hence the lower limit.
    const double identityWidth = std::max(0.0, right.left() - 10 - left);
    const QFont nameFont = jelkSystemFont(13, QFont::DemiBold);
    const QFont labelFont = jelkSystemFont(11);
    const double nameHeight = QFontMetrics(nameFont).height();
    const double labelHeight = QFontMetrics(labelFont).height();
    const double top = content.center().y() - (nameHeight + 2 + labelHeight) / 2;
    constexpr double symbol = 12;
    // The name is shortened to leave room for the symbol and its 5 pixel gap: an identity 200 wide
    // gives the name at most 183.
    const QString name =
        QFontMetrics(nameFont).elidedText(jelkPlainText(QString::fromStdString(app.displayName)), Qt::ElideRight,
                                          static_cast<int>(std::max(0.0, identityWidth - symbol - 5)));
    painter->setFont(nameFont);
    painter->setPen(Qt::white);
    const double nameWidth = QFontMetrics(nameFont).horizontalAdvance(name);
    painter->drawText(QRectF(left, top, nameWidth + 1, nameHeight), Qt::AlignLeft | Qt::AlignVCenter, name);
    // Placed from the width of the shortened name, so the symbol sits right behind the text and
    // not at the edge of the column.
    jelkPaintSymbol(*painter, symbolName(app.signature.status),
                    QRectF(left + nameWidth + 5, top + (nameHeight - symbol) / 2, symbol, symbol), trust);
    painter->setFont(labelFont);
    painter->setPen(trust);
    painter->drawText(
        QRectF(left, top + nameHeight + 2, identityWidth, labelHeight), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(labelFont).elidedText(QString::fromStdString(localizedLabel(app.signature.status, language)),
                                           Qt::ElideRight, static_cast<int>(identityWidth)));
    // The current row of a list the keyboard is in: the kit's focus ring inside the row.
    if (option.state & QStyle::State_HasFocus) {
        jelkPaintFocusRing(*painter, QRectF(QRectF(option.rect).adjusted(0, 0, 0, -rowSpacing)).adjusted(5, 5, -5, -5),
                           7);
    }
    painter->restore();
}

// The tab

AppTrustInspectorTabView::AppTrustInspectorTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)), uiState_(new AppTrustUIState(this)),
      model_(new AppTrustListModel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 18, 18, 18);
    row->setSpacing(14);

    // List card: the search box over the list.
    auto* listColumn = new QVBoxLayout;
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(10);
    search_ = new QLineEdit;
    auto* searchBox = new StudioSearchBox(
        search_, {.cornerRadius = 8, .stroked = true, .margins = QMargins(10, 6, 10, 6), .symbolSize = 13});
    // textEdited fires for the user's typing but not for setText, so render() can write the stored
    // text back into the field without starting another round.
    connect(search_, &QLineEdit::textEdited, uiState_,
            [this](const QString& typed) { uiState_->setSearchText(typed.toStdString()); });
    listColumn->addWidget(searchBox);

    list_ = new QListView;
    list_->setModel(model_);
    auto* delegate = new AppTrustRowDelegate(viewModel_, accent_, list_);
    list_->setItemDelegate(delegate);
    list_->setUniformItemSizes(true);
    // The highlight is drawn from the model's highlighted key, not from Qt's selection. The
    // selection model still tracks a current row, which the keyboard handler below uses.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A Tab stop: Up and Down walk the applications and show each one, as a click on it does.
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setProperty("jelkFocusRadius", 10);
    list_->setAttribute(Qt::WA_TranslucentBackground);
    list_->viewport()->setAutoFillBackground(false);
    list_->viewport()->setCursor(Qt::PointingHandCursor);
    connect(list_, &QListView::clicked, uiState_, [this](const QModelIndex& index) {
        uiState_->setSelectedAppKey(index.data(AppTrustListModel::keyRole).toString().toStdString());
    });
    // Connected after setModel, which gives the view a new selection model; a connection made
    // earlier would be to an object the list no longer uses.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, uiState_, [this](const QModelIndex& index) {
        // Only moves made while the list has the keyboard count as a choice. An invalid index,
        // when no row is current, leaves the chosen key as it is.
        if (index.isValid() && list_->hasFocus()) {
            uiState_->setSelectedAppKey(index.data(AppTrustListModel::keyRole).toString().toStdString());
        }
    });
    listColumn->addWidget(list_, 1);
    auto* listCard = new JelkGlassCard(12, 14, listColumn, this);
    listCard->setFixedWidth(390);
    row->addWidget(listCard);

    // Detail card: the selected application, or the empty state.
    detail_ = new AppTrustDetailPane(viewModel_, accent_);
    detailScroll_ = studioScrollArea();
    detailScroll_->setWidget(detail_);
    // Must follow setWidget, because QScrollArea turns background filling on for the widget it is
    // given.
    detail_->setAutoFillBackground(false);
    emptyState_ = new QWidget;
    auto* emptyColumn = new QVBoxLayout(emptyState_);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    emptyColumn->setSpacing(8);
    // This stretch and the one after the text share the spare height equally, which keeps symbol
    // and text in the vertical middle.
    emptyColumn->addStretch();
    auto* emptySymbol = new QLabel;
    QColor emptyTint = accent_;
    emptyTint.setAlphaF(0.65F);
    emptySymbol->setPixmap(jelkSymbolPixmap("checkmark.seal.fill", 32, emptyTint, devicePixelRatioF()));
    emptySymbol->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptySymbol);
    emptyText_ = new QLabel;
    emptyText_->setTextFormat(Qt::PlainText);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    emptyText_->setFont(jelkFont(JelkTextStyle::callout));
    jelkSetLabelColor(emptyText_, JelkGlassTokens::textSecondary());
    emptyColumn->addWidget(emptyText_);
    emptyColumn->addStretch();
    auto* stackHolder = new QWidget;
    // Shows one of the two pages at a time; render() switches between them, and showsEmptyDetail()
    // reads the answer from the current page.
    detailStack_ = new QStackedLayout(stackHolder);
    detailStack_->addWidget(detailScroll_);
    detailStack_->addWidget(emptyState_);
    auto* detailColumn = new QVBoxLayout;
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->addWidget(stackHolder);
    row->addWidget(new JelkGlassCard(16, 14, detailColumn, this), 1);

    connect(uiState_, &AppTrustUIState::changed, this, &AppTrustInspectorTabView::render);
    // Each of these signals leads to the same full render(), which reads language and applications
    // afresh, so no handler has to know what changed.
    for (auto signal : {&BrixStudioViewModel::observedAppsChanged, &BrixStudioViewModel::languageChanged,
                        &BrixStudioViewModel::frozenPIDsChanged}) {
        connect(&viewModel_, signal, this, &AppTrustInspectorTabView::render);
    }
    // The first pass fills in the placeholder, texts and rows. It has to come last, because
    // render() uses the search field, the model, both detail pages and the stack.
    render();
}

bool AppTrustInspectorTabView::showsEmptyDetail() const {
    return detailStack_->currentWidget() == emptyState_;
}

QString AppTrustInspectorTabView::emptyDetailText() const {
    return emptyText_->text();
}

// Brings the whole tab in line with the view model and the presentation state: filter, pick the
// application to show, hand the rows to the model, then fill the detail card. It writes nothing
// back to the presentation state, so it does not trigger itself.
void AppTrustInspectorTabView::render() {
    const JelkLanguage language = viewModel_.language();
    const QString placeholder = QString::fromStdString(AppTrust::searchPlaceholder(language));
    if (search_->placeholderText() != placeholder) {
        search_->setPlaceholderText(placeholder);
    }
    const QString typed = QString::fromStdString(uiState_->searchText());
    // setText moves the cursor to the end and clears the undo history, so it is called only on a
    // real difference. While the user types in the middle of a word, the texts already agree and
    // the cursor stays put.
    if (search_->text() != typed) {
        search_->setText(typed);
    }
    emptyText_->setText(QString::fromStdString(AppTrust::emptyDetailText(language)));

    const std::vector<const ObservedAppProfile*> listed =
        AppTrust::filteredApps(viewModel_.observedApps(), uiState_->searchText());
    const ObservedAppProfile* selected = AppTrust::selectedApp(listed, uiState_->selectedAppKey());
    std::vector<ObservedAppProfile> rows;
    rows.reserve(listed.size());
    for (const ObservedAppProfile* app : listed) {
        // The model gets copies of its own, so it can keep painting them after the view model's
        // list has changed.
        rows.push_back(*app);
    }
    // The highlighted key is that of the application actually shown, so a first row standing in
    // for a missing choice is highlighted too. selected points into the view model's list, not
    // into rows, and stays usable after the move.
    model_->setApps(std::move(rows), selected ? std::optional(selected->key) : std::nullopt, language);

    if (selected == nullptr) {
        detailStack_->setCurrentWidget(emptyState_);
        return;
    }
    // Compared before the pane is given the new profile; afterwards both keys would be the same
    // and the scroll position would never be reset.
    const bool otherApp = detail_->app().key != selected->key;
    detail_->render(*selected);
    detailStack_->setCurrentWidget(detailScroll_);
    // Only a switch to another application goes back to the top. A refresh of the same one, with
    // new traffic figures for example, leaves the reader's place alone.
    if (otherApp) {
        detailScroll_->verticalScrollBar()->setValue(0);
    }
}
