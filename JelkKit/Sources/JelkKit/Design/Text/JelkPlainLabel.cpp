/*
 * Builds QLabels that show text verbatim and, for long paths or addresses, lets them wrap inside
 * words. The wrapping variant stores a changed text: zero-width spaces go in when the text is set,
 * and the key, mouse-selection and context-menu handlers take them out of what they copy. Code
 * that reads such a label's text() has to do the same through jelkWithoutWrapBreaks.
 */
#include "JelkKit/Design/Text/JelkPlainLabel.h"

#include <QClipboard>
#include <QColor>
#include <QContextMenuEvent>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QString>

namespace {

constexpr char16_t zeroWidthSpace = u'\u200B';

// A wrapping label whose long words break anywhere instead of widening the sheet: a word longer than a short one
// gets a zero-width space between its characters (never inside a surrogate pair or before a combining mark). What
// the user copies from it is the text without those spaces.
class WrapAnywhereLabel final : public QLabel {
public:
    // Counts characters since the last white space and breaks after the 16th and each later one,
    // so a 20-letter word gets four breaks (after letters 16 to 19) and a 16-letter word none.
    static QString breakable(const QString& text) {
        constexpr int longWord = 16;
        QString result;
        result.reserve(text.size());
        int run = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            run = c.isSpace() ? 0 : run + 1;
            result += c;
            const bool last = i + 1 == text.size();
            if (!last && run >= longWord && !c.isHighSurrogate() && !text[i + 1].isSpace() && !text[i + 1].isMark() &&
                !text[i + 1].isLowSurrogate()) {
                result += QChar(zeroWidthSpace);
            }
        }
        return result;
    }
    static QString withoutBreaks(QString text) { return text.remove(QChar(zeroWidthSpace)); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // The base class would copy the selection with its zero-width spaces, so a copy shortcut
        // on a selection must not reach it.
        if (event->matches(QKeySequence::Copy) && hasSelectedText()) {
            QGuiApplication::clipboard()->setText(withoutBreaks(selectedText()));
            return;
        }
        QLabel::keyPressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The base class goes first because it ends the selection and may write it to the
        // selection clipboard itself; the stripped text has to be the last one written.
        QLabel::mouseReleaseEvent(event);
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (hasSelectedText() && clipboard->supportsSelection()) {
            clipboard->setText(withoutBreaks(selectedText()), QClipboard::Selection);
        }
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (!hasSelectedText()) {
            QLabel::contextMenuEvent(event);
            return;
        }
        QMenu menu(this);
        // Taken before the menu opens, so the action copies this text even if the selection
        // changes meanwhile.
        const QString selection = withoutBreaks(selectedText());
        menu.addAction(QLabel::tr("&Copy"), [selection] { QGuiApplication::clipboard()->setText(selection); });
        menu.exec(event->globalPos());
    }
};

} // namespace

void jelkSetLabelColor(QLabel* label, const QColor& colour) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    colours.setColor(QPalette::Text, colour);
    label->setPalette(colours);
}

QLabel* jelkMakePlainLabel(QLabel* label, const QFont& font, const QColor& colour) {
    // Set before callers give the label its text, so that QLabel never guesses the format from the
    // content.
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

QLabel* jelkWrapAnywhereLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    QLabel* label = jelkMakePlainLabel(new WrapAnywhereLabel, font, colour);
    label->setParent(parent);
    jelkSetWrapAnywhereText(label, text);
    label->setWordWrap(true);
    return label;
}

void jelkSetWrapAnywhereText(QLabel* label, const QString& text) {
    label->setText(WrapAnywhereLabel::breakable(text));
}

QString jelkWithoutWrapBreaks(const QString& text) {
    return WrapAnywhereLabel::withoutBreaks(text);
}
