#pragma once

#include <QWidget>
#include <memory>

class BrixStudioFixture;
class BrixStudioViewModel;
class QVBoxLayout;

// A gallery page of the studio: its views one below the other at the page's full width, on the firewall's ground as
// the studio window draws it, holding the fixture the views read.
class GalleryStudioPage final : public QWidget {
public:
    explicit GalleryStudioPage(std::unique_ptr<BrixStudioFixture> fixture);
    ~GalleryStudioPage() override;

    BrixStudioViewModel& viewModel();
    // Adds `view` below what the page shows; the page owns it.
    void show(QWidget* view);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<BrixStudioFixture> fixture_;
    QVBoxLayout* layout_;
};
