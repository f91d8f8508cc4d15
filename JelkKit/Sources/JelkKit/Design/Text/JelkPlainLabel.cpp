#include "JelkKit/Design/Text/JelkPlainLabel.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QString>

void jelkSetLabelColor(QLabel* label, const QColor& colour) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    colours.setColor(QPalette::Text, colour);
    label->setPalette(colours);
}

QLabel* jelkMakePlainLabel(QLabel* label, const QFont& font, const QColor& colour) {
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    if (colour.isValid()) {
        jelkSetLabelColor(label, colour);
    }
    return label;
}

QLabel* jelkPlainLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap, QWidget* parent) {
    QLabel* label = jelkMakePlainLabel(new QLabel(parent), font, colour);
    label->setText(text);
    label->setWordWrap(wrap);
    return label;
}
