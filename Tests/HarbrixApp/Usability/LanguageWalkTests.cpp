// Every view in Turkish: the visible texts of each view are read in English and in Turkish, and a text that reads
// the same in both is listed. Only names and tokens that are the same in every language may stay English; the list
// printed by the test is the set of texts that do.
#include "HarbrixApp/ViewModels/WorldMapFixtures.h"
#include "HarbrixApp/Views/ConnectionAlertHUDView.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/MenuBarBrixPopoverView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "HarbrixApp/Views/RulesAndProfilesTabView.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Design/Views/JelkVersionAndLogsView.h"
#include "UsabilityTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <functional>
#include <map>
#include <set>

namespace {

// The texts a user reads in `root`: labels, buttons, placeholders, the chosen entry of a drop-down and tooltips
// (a tooltip's markup taken off).
std::set<QString> visibleTexts(QWidget* root) {
    std::set<QString> texts;
    const auto add = [&](QString text) {
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        text = text.trimmed();
        if (!text.isEmpty()) {
            texts.insert(text);
        }
    };
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root)) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->objectName() == "message") {
                continue; // a line of the runtime log, written in English for whoever reads the log
            }
            add(label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            add(button->text());
        } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            add(field->placeholderText());
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            add(combo->currentText());
        }
        add(widget->toolTip());
    }
    return texts;
}

// Texts that read the same in every language: names of products and places, technical tokens, numbers and data.
bool isLanguageFree(const QString& text) {
    static const std::set<QString> names{
        // Product and sibling names, the product's own title and the data set of the atlas.
        "Harbrix",
        "Morvash",
        "Bramwise",
        "Quarrin (DoH / DoT)",
        "Onnick (Onion Proxy)",
        "Radar",
        // Technical tokens.
        "CSV",
        "nft -c OK",
        "HTTPS",
        "Wi-Fi",
        "*.Domain",
        "INFO+",
        "WARN+",
        "ERROR",
        "TCP",
        "UDP",
        "L1",
        "L2",
        "L3",
        "L4",
        "Ethernet",
        "Any",
        "SIGSTOP",
        // Named the same in every language by the views' own texts: the profile line with no profile, the hotspot
        // badge, the rule tester's port field, the sibling tools' names with what they do, the import format under
        // its owner's name and the log file's name.
        "Default",
        "Hotspot",
        "Port",
        "Bramwise (Bandwidth & RTT)",
        "Morvash (Process Guard)",
        "Little Snitch (.lsrules)",
        "harbrix.log",
    };
    if (names.count(text)) {
        return true;
    }
    // No word of two letters or more: a number, a count, a symbol, an address or a rate.
    return !text.contains(QRegularExpression(QStringLiteral("\\p{L}{2,}"))) ||
           // The runtime log's level and category columns.
           text.contains(QRegularExpression(QStringLiteral("^(DEBUG|INFO|WARN|ERROR)$|^\\[[a-z]+\\]$"))) ||
           // Data of the fixtures: paths, hosts, identifiers, version numbers, process names and app names.
           text.contains(QRegularExpression(
               QStringLiteral("^[/~]|\\.(org|com|net|io|example)\\b|^v\\d|^#\\d|"
                              "^PID \\d|^· [A-Z0-9]+$|^Ashburn|^(firefox|curl|ssh|nextcloud|Firefox|Northwind|Mail|"
                              "AdobeGCClient|Spotify|Slack|Steam|Thunderbird)")));
}

class LanguageWalk : public StudioTest {
protected:
    void SetUp() override {
        vm().setLiveFlows(worldMapSampleFlows());
        vm().setObservedApps({usabilityObservedApp()});
    }
    void setLanguage(JelkLanguage language) {
        vm().updateSettings([language](BrixSettings& settings) { settings.preferredLanguage = language; });
        fixture().settle();
    }
};

TEST_F(LanguageWalk, EveryViewReadsInTurkishSaveNamesAndTokens) {
    std::map<std::string, std::set<QString>> stayEnglish;
    for (const UsabilityView& view : everyUsabilityView()) {
        SCOPED_TRACE(view.name);
        std::map<JelkLanguage, std::set<QString>> texts;
        for (const JelkLanguage language : {JelkLanguage::en, JelkLanguage::tr}) {
            setLanguage(language);
            vm().setPendingPrompts({});
            std::unique_ptr<QWidget> widget(view.make(vm()));
            widget->resize(view.size);
            widget->show();
            QApplication::processEvents();
            texts[language] = visibleTexts(widget.get());
            // Key sequences read in the desktop's own notation (Ctrl+Alt+L), never in another platform's symbols.
            for (const QString& text : texts[language]) {
                EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[⌃⌥⌘⇧]")))) << text.toStdString();
            }
        }
        ASSERT_FALSE(texts[JelkLanguage::en].empty());
        for (const QString& text : texts[JelkLanguage::en]) {
            if (texts[JelkLanguage::tr].count(text)) {
                stayEnglish[view.name].insert(text);
                EXPECT_TRUE(isLanguageFree(text)) << "still English in Turkish: \"" << text.toStdString() << "\"";
            }
        }
    }
    // The list the walk found, for the reader of the test's output.
    for (const auto& [view, texts] : stayEnglish) {
        std::string line;
        for (const QString& text : texts) {
            line += (line.empty() ? "" : " | ") + text.toStdString();
        }
        std::printf("same in both languages, %s: %s\n", view.c_str(), line.c_str());
    }
}

} // namespace
