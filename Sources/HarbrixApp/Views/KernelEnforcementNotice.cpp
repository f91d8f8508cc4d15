/*
 * Turns what is known of the kernel's packet filter into sentences and shows them in two tinted
 * boxes. The text functions are pure mappings: a status, a connection's truth or a rule's reach
 * goes in, an English or Turkish string comes out, and an empty string means there is nothing to
 * say. KernelEnforcementNoticeBox passes a status through kernelEnforcementNotice and hides itself
 * on an empty result; EnforcementFailureNotice shows the words of a failed action instead. Both
 * build their box with tintedNoticeRow and start hidden. Neither keeps the status or the language,
 * so a change of either needs another show call.
 */
#include "HarbrixApp/Views/KernelEnforcementNotice.h"

#include "HarbrixApp/Views/StudioViewKit.h"
#include "HarbrixCore/Services/MacFirewallEnforcerService.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Text/JelkPlainText.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <tuple>

// Tests run from the most basic obstacle to the least: a refused helper, then the table's state,
// then whether a read took place at all. The first match decides, so a refusal is told whatever
// state the table is in.
QString kernelEnforcementNotice(const PFAnchorStatus& status, JelkLanguage language) {
    if (!status.helperRefusal.empty()) {
        // As plain as a missing helper: nothing can be loaded through this install, and what would mend it. (Both
        // sentences begin with an ASCII capital.)
        const auto afterColon = [](std::string sentence) {
            // Lowers the first letter by the fixed ASCII distance, so 'T' (84) becomes 't' (116)
            // and the sentence reads on after the colon. It works on one byte: an empty string has
            // no front(), and a first letter outside A to Z, such as the two-byte "Ç" in UTF-8,
            // would come out broken. Any new wording of either sentence has to keep to that.
            sentence.front() = static_cast<char>(sentence.front() - 'A' + 'a');
            return sentence;
        };
        return jelkQText("Not enforced by the kernel: " + afterColon(MacFirewallEnforcerService::unsafeHelperEnglish),
                         "Çekirdek uygulamıyor: " + afterColon(MacFirewallEnforcerService::unsafeHelperTurkish),
                         language);
    }
    // Every state either returns its own text or, for unknown, breaks out to the check of
    // kernelStateRead below the switch.
    switch (kernelTableState(status)) {
    case BrixKernelTableState::enforced:
        return {};
    case BrixKernelTableState::notApplied:
        if (status.isHelperMissing) {
            // The Enforcement tab cannot load anything without the helper: the notice says what can.
            return jelkQText("Not enforced by the kernel: the privileged helper harbrix-privileged-helper is not "
                             "installed, so no packet-filter anchor can be loaded and denied connections stay open. "
                             "Install it with `make install` (as root) from the Harbrix source folder.",
                             "Çekirdek uygulamıyor: ayrıcalıklı yardımcı harbrix-privileged-helper kurulu değil, bu "
                             "yüzden paket filtresi kalkanı yüklenemez ve engellenen bağlantılar açık kalır. Harbrix "
                             "kaynak klasöründen `make install` (root olarak) ile kurun.",
                             language);
        }
        return jelkQText("Not enforced by the kernel: no packet-filter anchor is loaded, so denied connections stay "
                         "open. Apply it in the Enforcement tab.",
                         "Çekirdek uygulamıyor: paket filtresi kalkanı yüklü değil, engellenen bağlantılar açık "
                         "kalır. Yaptırım sekmesinden uygulayın.",
                         language);
    // "Not fully", unlike the neighbouring states: an older anchor still drops what its own rules
    // cover, and only later changes to the rules are absent from it.
    case BrixKernelTableState::outdated:
        return jelkQText("Not fully enforced by the kernel: the loaded packet-filter anchor is older than your "
                         "rules. Apply it again in the Enforcement tab.",
                         "Çekirdek tam uygulamıyor: yüklü paket filtresi kalkanı kurallarınızdan eski. Yaptırım "
                         "sekmesinden yeniden uygulayın.",
                         language);
    case BrixKernelTableState::altered:
        return jelkQText("Not enforced by the kernel: the packet-filter table no longer holds the rules Harbrix "
                         "loaded into it (it was emptied or changed outside Harbrix). Apply it again in the "
                         "Enforcement tab.",
                         "Çekirdek uygulamıyor: paket filtresi tablosu Harbrix'in yüklediği kuralları artık tutmuyor "
                         "(Harbrix dışında boşaltıldı ya da değiştirildi). Yaptırım sekmesinden yeniden uygulayın.",
                         language);
    case BrixKernelTableState::unknown:
        break;
    }
    // An unknown table has two causes. Before the first read there is nothing to report, and a
    // warning here would appear at each start until that read ends; after an attempted read,
    // unknown means it gave no answer, which the user is told.
    if (status.kernelStateRead == PFKernelStateRead::notRead) {
        return {};
    }
    return jelkQText("Kernel enforcement unconfirmed: the packet-filter state could not be read. Press Refresh in "
                     "the Enforcement tab to check it.",
                     "Çekirdek yaptırımı doğrulanamadı: paket filtresi durumu okunamadı. Denetlemek için Yaptırım "
                     "sekmesinde Yenile'ye basın.",
                     language);
}

// The answer does not depend on whether there is a notice: for an enforced table with the helper
// present it is true while the text is empty. Check the text first, then ask this.
bool kernelEnforcementNoticeOpensTab(const PFAnchorStatus& status) {
    return !status.isHelperMissing;
}

// The order of the tests matters. A kernel drop comes first because it must be told for an allowed
// connection too; tested after `blocked`, it would be lost there. Example: (droppedByKernel,
// false) warns, (notApplied, false) gives an empty label, (notApplied, true) warns.
KernelTruthLabel kernelTruthLabel(BrixFlowKernelEnforcement truth, bool blocked, JelkLanguage language) {
    if (truth == BrixFlowKernelEnforcement::droppedByKernel) {
        return {jelkQText("Dropped by kernel", "Çekirdek engelliyor", language), true};
    }
    if (!blocked || truth == BrixFlowKernelEnforcement::unknown) {
        return {};
    }
    if (truth == BrixFlowKernelEnforcement::enforced) {
        return {jelkQText("Kernel-enforced", "Çekirdekte uygulanıyor", language), false};
    }
    // What is left is a blocked connection the kernel is known not to stop: notInAnchor,
    // notApplied, outdated or altered. The label is the same for all four; kernelTruthSentence
    // tells them apart.
    return {jelkQText("Not kernel-enforced", "Çekirdek uygulamıyor", language), true};
}

// Takes no `blocked` flag, unlike kernelTruthLabel: notApplied yields "stays open" for an allowed
// connection as well, where the label would be empty. `programRule` is read for notInAnchor alone.
QString kernelTruthSentence(BrixFlowKernelEnforcement truth, bool programRule, JelkLanguage language) {
    switch (truth) {
    case BrixFlowKernelEnforcement::enforced:
        return jelkQText("Enforced by the kernel: the packet filter drops this connection.",
                         "Çekirdek uyguluyor: paket filtresi bu bağlantıyı düşürüyor.", language);
    case BrixFlowKernelEnforcement::droppedByKernel:
        return jelkQText("Dropped by the kernel: an address or port rule in the packet filter blocks this connection "
                         "for every program, whatever Harbrix decided for this one.",
                         "Çekirdek engelliyor: paket filtresindeki bir adres ya da port kuralı, Harbrix bu program "
                         "için ne karar verirse versin, bu bağlantıyı tüm programlar için engelliyor.",
                         language);
    // The anchor can lack a connection for two reasons, and the user needs to know which: a rule
    // for one program has no form in the packet filter, while an address or port rule may simply
    // not cover this address, as when a host name resolves to one not seen before.
    case BrixFlowKernelEnforcement::notInAnchor:
        if (programRule) {
            return jelkQText("Not enforced by the kernel: this rule is for one program. Harbrix judges and shows "
                             "rules for one program, but the packet filter holds only address and port rules for "
                             "every program, so this connection stays open.",
                             "Çekirdek uygulamıyor: bu kural tek bir program için. Harbrix tek bir programın "
                             "kurallarını değerlendirir ve gösterir, ancak paket filtresi yalnızca tüm programlar "
                             "için adres ve port kuralları tutar; bu yüzden bu bağlantı açık kalır.",
                             language);
        }
        return jelkQText("Not enforced by the kernel: the packet filter holds no drop for this address and port (a "
                         "host name is blocked only at the addresses it was seen to resolve to), so this connection "
                         "stays open.",
                         "Çekirdek uygulamıyor: paket filtresi bu adres ve port için bir engelleme tutmuyor (bir alan "
                         "adı yalnızca çözümlendiği görülen adreslerde engellenir); bu yüzden bu bağlantı açık kalır.",
                         language);
    case BrixFlowKernelEnforcement::notApplied:
        return jelkQText("Not enforced by the kernel: no packet-filter anchor is loaded, so this connection stays "
                         "open.",
                         "Çekirdek uygulamıyor: paket filtresi kalkanı yüklü değil, bu yüzden bu bağlantı açık kalır.",
                         language);
    // No "fully" here, unlike the notice for the whole table: for a single connection, the older
    // anchor either has the rule that blocks it or has not.
    case BrixFlowKernelEnforcement::outdated:
        return jelkQText("Not enforced by the kernel: the loaded packet-filter anchor is older than the rule that "
                         "blocks this connection.",
                         "Çekirdek uygulamıyor: yüklü paket filtresi kalkanı bu bağlantıyı engelleyen kuraldan eski.",
                         language);
    case BrixFlowKernelEnforcement::altered:
        return jelkQText("Not enforced by the kernel: the packet-filter table no longer holds the rules Harbrix "
                         "loaded into it.",
                         "Çekirdek uygulamıyor: paket filtresi tablosu Harbrix'in yüklediği kuralları artık tutmuyor.",
                         language);
    case BrixFlowKernelEnforcement::unknown:
        break;
    }
    return {};
}

QString ruleKernelReachNote(BrixRuleKernelReach reach, JelkLanguage language) {
    switch (reach) {
    case BrixRuleKernelReach::programOnly:
        return jelkQText("Not enforced by the kernel: rules for one program are judged and shown by Harbrix only.",
                         "Çekirdek uygulamaz: tek bir programın kurallarını yalnızca Harbrix değerlendirir ve "
                         "gösterir.",
                         language);
    case BrixRuleKernelReach::everyProgram:
        return jelkQText("Once applied, the packet filter blocks this host for every program, not only this one.",
                         "Uygulandığında paket filtresi bu adresi yalnızca bu program için değil, tüm programlar "
                         "için engeller.",
                         language);
    // These reaches need no remark before the rule is made. They are listed instead of a default
    // label, so a compiler that warns of unhandled enumerators can point out a new one, which
    // would otherwise silently give an empty note.
    case BrixRuleKernelReach::none:
    case BrixRuleKernelReach::inAnchor:
    case BrixRuleKernelReach::notInAnchor:
        break;
    }
    return {};
}

// Speaks for the same two reaches as ruleKernelReachNote and is silent for the same three; a
// change to one mapping belongs in the other too.
QString denyKernelNote(BrixRuleKernelReach reach, JelkLanguage language) {
    switch (reach) {
    case BrixRuleKernelReach::programOnly:
        return jelkQText("Deny: Harbrix only; the kernel does not enforce rules for one program.",
                         "Engelle: yalnızca Harbrix; çekirdek tek programın kurallarını uygulamaz.", language);
    case BrixRuleKernelReach::everyProgram:
        return jelkQText("Deny: once applied, the packet filter blocks this host for every program.",
                         "Engelle: uygulandığında paket filtresi bu adresi tüm programlar için engeller.", language);
    case BrixRuleKernelReach::none:
    case BrixRuleKernelReach::inAnchor:
    case BrixRuleKernelReach::notInAnchor:
        break;
    }
    return {};
}

// What the kernel does now outranks what a Deny would do later. With droppedByKernel and
// programOnly the user reads that Allow cannot open the host; with notApplied and programOnly,
// that the Deny stays within Harbrix; with notApplied and none, nothing.
QString promptKernelNote(BrixFlowKernelEnforcement truth, BrixRuleKernelReach denyReach, JelkLanguage language) {
    if (truth == BrixFlowKernelEnforcement::droppedByKernel) {
        return jelkQText("The packet filter already blocks this host for every program: an applied address or port "
                         "rule drops it whichever program connects, so Allow here cannot open it.",
                         "Paket filtresi bu adresi zaten tüm programlar için engelliyor: uygulanmış bir adres ya da "
                         "port kuralı, hangi program bağlanırsa bağlansın onu düşürür; bu yüzden burada İzin Ver onu "
                         "açamaz.",
                         language);
    }
    return denyKernelNote(denyReach, language);
}

namespace {

// A box on `owner` tinted with `tint` (fill at `fillAlpha`, stroke at `strokeAlpha`): the symbol in the tint, then
// a wrapping label named `textName`, in a row the caller may add to. Returns the row and the label.
std::pair<QHBoxLayout*, QLabel*> tintedNoticeRow(QWidget* owner, const QColor& tint, double fillAlpha,
                                                 double strokeAlpha, std::string_view symbol, double symbolSize,
                                                 const QFont& font, const QString& textName) {
    auto* box = new BrixTintBox(10, owner);
    // The alpha goes on copies, so `tint` itself keeps its own opacity for the symbol drawn
    // further down.
    QColor fill = tint;
    fill.setAlphaF(static_cast<float>(fillAlpha));
    QColor stroke = tint;
    stroke.setAlphaF(static_cast<float>(strokeAlpha));
    box->setTint(fill, stroke);
    // Where the owner keeps more room than the text needs (the alert holds it while it is up), the box stays the
    // text's height at the top.
    studioColumn(0, owner)->addWidget(box, 0, Qt::AlignTop);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(9, 5, 9, 5);
    row->setSpacing(7);
    // Aligned to the top, the symbol stays beside the first line when the text wraps over several.
    row->addWidget(studioSymbol(symbol, symbolSize, tint, box), 0, Qt::AlignTop);
    QLabel* text = studioLabel(QString(), font, JelkGlassTokens::textPrimary(), box);
    text->setObjectName(textName);
    text->setWordWrap(true);
    // The label alone has a stretch factor, so it takes the spare width, and a button the caller
    // appends keeps its natural size at the end of the row.
    row->addWidget(text, 1);
    // Both pointers are borrowed: the widgets and layouts belong to their Qt parents and go with
    // them, so callers never delete them.
    return {row, text};
}

} // namespace

// Only the label is kept from the pair, as nothing is added to this row later.
KernelEnforcementNoticeBox::KernelEnforcementNoticeBox(double fontSize, QFont::Weight weight, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kernelEnforcementNotice"));
    text_ = tintedNoticeRow(this, JelkGlassTokens::warning(), 0.14, 0.5, "exclamationmark.triangle.fill", fontSize + 2,
                            jelkSystemFont(fontSize, weight), QStringLiteral("kernelEnforcementNoticeText"))
                .second;
    // An explicit hide survives the parent being shown, so no empty box appears before the first
    // text arrives.
    hide();
}

void KernelEnforcementNoticeBox::showStatus(const PFAnchorStatus& status, JelkLanguage language) {
    showText(kernelEnforcementNotice(status, language));
}

// Visibility follows the text alone, so the two cannot disagree. A box without a parent would open
// as a window of its own on the first non-empty text; place it in a layout before that.
void KernelEnforcementNoticeBox::showText(const QString& text) {
    text_->setText(text);
    setVisible(!text.isEmpty());
}

EnforcementFailureNotice::EnforcementFailureNotice(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("enforcementFailure"));
    QHBoxLayout* row = nullptr;
    // Unlike the other box, this one needs the row as well, to append the button after the text.
    std::tie(row, text_) =
        tintedNoticeRow(this, JelkGlassTokens::danger(), 0.16, 0.55, "xmark.octagon.fill", 13.5,
                        jelkSystemFont(11.5, QFont::DemiBold), QStringLiteral("enforcementFailureText"));
    // The helper's or the tool's own words: selectable, to be looked up or reported.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Created without a parent; adding it to the row below hands it to the box, which then owns
    // it. It has no text yet because the language is first known in showFailure.
    dismiss_ = new JelkButton(QString(), JelkGlassButtonStyle{false});
    dismiss_->setObjectName(QStringLiteral("dismissEnforcementFailure"));
    dismiss_->setSymbolName("xmark");
    row->addWidget(dismiss_, 0, Qt::AlignVCenter);
    hide();
}

// Presence decides, not content: an empty string still shows the box with the bare prefix, while
// nullopt hides it. This is also how a dismissal takes effect here, since the constructor attaches
// no click handler to the button.
void EnforcementFailureNotice::showFailure(const std::optional<std::string>& failure, JelkLanguage language) {
    setVisible(failure.has_value());
    // Keeps the dereference below valid. The old text stays in the hidden label and is replaced
    // before the next failure can be read.
    if (!failure) {
        return;
    }
    // The tool's own lines (pkexec's refusal is two, with a blank one between), never their escapes.
    text_->setText(jelkQText("Enforcement action failed: ", "Yaptırım işlemi başarısız: ", language) +
                   jelkPlainTextLines(*failure));
    // Set on each failure together with the message, so both follow the language passed in this
    // call.
    dismiss_->setText(jelkQText("Dismiss", "Kapat", language));
}
