#include "HarbrixApp/Views/KernelEnforcementNotice.h"

#include "HarbrixApp/Views/StudioViewKit.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"

#include <QHBoxLayout>
#include <QLabel>

QString kernelEnforcementNotice(const PFAnchorStatus& status, JelkLanguage language) {
    switch (kernelEnforcement(status)) {
    case BrixKernelEnforcement::enforced:
    case BrixKernelEnforcement::notInAnchor:
    case BrixKernelEnforcement::droppedByKernel:
        return {};
    case BrixKernelEnforcement::notApplied:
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
    case BrixKernelEnforcement::outdated:
        return jelkQText("Not fully enforced by the kernel: the loaded packet-filter anchor is older than your "
                         "rules. Apply it again in the Enforcement tab.",
                         "Çekirdek tam uygulamıyor: yüklü paket filtresi kalkanı kurallarınızdan eski. Yaptırım "
                         "sekmesinden yeniden uygulayın.",
                         language);
    case BrixKernelEnforcement::altered:
        return jelkQText("Not enforced by the kernel: the packet-filter table no longer holds the rules Harbrix "
                         "loaded into it (it was emptied or changed outside Harbrix). Apply it again in the "
                         "Enforcement tab.",
                         "Çekirdek uygulamıyor: paket filtresi tablosu Harbrix'in yüklediği kuralları artık tutmuyor "
                         "(Harbrix dışında boşaltıldı ya da değiştirildi). Yaptırım sekmesinden yeniden uygulayın.",
                         language);
    case BrixKernelEnforcement::unknown:
        break;
    }
    if (status.kernelStateRead == PFKernelStateRead::notRead) {
        return {};
    }
    return jelkQText("Kernel enforcement unconfirmed: the packet-filter state could not be read. Press Refresh in "
                     "the Enforcement tab to check it.",
                     "Çekirdek yaptırımı doğrulanamadı: paket filtresi durumu okunamadı. Denetlemek için Yaptırım "
                     "sekmesinde Yenile'ye basın.",
                     language);
}

KernelEnforcementNoticeBox::KernelEnforcementNoticeBox(double fontSize, QFont::Weight weight, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kernelEnforcementNotice"));
    auto* box = new BrixTintBox(10, this);
    QColor fill = JelkGlassTokens::warning();
    fill.setAlphaF(0.14);
    QColor stroke = JelkGlassTokens::warning();
    stroke.setAlphaF(0.5);
    box->setTint(fill, stroke);
    studioColumn(0, this)->addWidget(box);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(9, 5, 9, 5);
    row->setSpacing(7);
    row->addWidget(studioSymbol("exclamationmark.triangle.fill", fontSize + 2, JelkGlassTokens::warning(), box), 0,
                   Qt::AlignTop);
    text_ = studioLabel(QString(), jelkSystemFont(fontSize, weight), JelkGlassTokens::textPrimary(), box);
    text_->setObjectName(QStringLiteral("kernelEnforcementNoticeText"));
    text_->setWordWrap(true);
    row->addWidget(text_, 1);
    hide();
}

void KernelEnforcementNoticeBox::showStatus(const PFAnchorStatus& status, JelkLanguage language) {
    const QString text = kernelEnforcementNotice(status, language);
    text_->setText(text);
    setVisible(!text.isEmpty());
}
