/*
 * Stacks views in a margin-free column over a painted emerald ground and gives callers the view
 * model of the fixture it holds.
 */
#include "GalleryStudioPage.h"

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QPainter>
#include <QVBoxLayout>

GalleryStudioPage::GalleryStudioPage(std::unique_ptr<BrixStudioFixture> fixture)
    : fixture_(std::move(fixture)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
}

// Defaulted here, not in the header: unique_ptr needs the complete fixture type to delete it, and
// the header only forward-declares that type.
GalleryStudioPage::~GalleryStudioPage() = default;

BrixStudioViewModel& GalleryStudioPage::viewModel() {
    return fixture_->viewModel();
}

void GalleryStudioPage::show(QWidget* view) {
    layout_->addWidget(view);
}

void GalleryStudioPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    JelkGroundBackground::paint(painter, rect(), JelkProductPalette::deepEmerald, layoutDirection());
}
