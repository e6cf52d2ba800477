#include "QTavexMessageBox.h"

#include "ScriptedAlertPresenter.h"

#include <gtest/gtest.h>

namespace {

using MB = QTavexMessageBox;

TEST(TavexDlgTranslate, LabelsOfTheFourKindsAndTheErrorText)
{
    EXPECT_EQ(tavexdlgtranslate(1), "OK");
    EXPECT_EQ(tavexdlgtranslate(2), "Cancel");
    EXPECT_EQ(tavexdlgtranslate(0x103), "Yes"); // only the low byte counts
    EXPECT_EQ(tavexdlgtranslate(0x204), "No");
    EXPECT_EQ(tavexdlgtranslate(7), "error: untranslated button text 7");
    // The marks are stripped before the lookup, so 0x300 is reported as kind 0, which has no
    // label.
    EXPECT_EQ(tavexdlgtranslate(0x300), "error: untranslated button text 0");
}

TEST(QTavexMessageBox, IconSelectsTheAlertKind)
{
    // The last two rows show the fallback: Question and the undefined value 7 both give a Note.
    const struct {
        QMessageBox::Icon icon;
        AlertKind kind;
    } cases[] = {
        {QMessageBox::NoIcon, AlertKind::Plain},       {QMessageBox::Information, AlertKind::Note},
        {QMessageBox::Warning, AlertKind::Caution},    {QMessageBox::Critical, AlertKind::Stop},
        {QMessageBox::Question, AlertKind::Note},      {static_cast<QMessageBox::Icon>(7), AlertKind::Note},
    };
    for (const auto& c : cases) {
        const AlertRequest r = MB::buildRequest("c", "t", "i", c.icon, 1, 0, 0, {}, {}, {});
        EXPECT_EQ(r.kind, c.kind) << "icon " << int(c.icon);
    }
}

TEST(QTavexMessageBox, ButtonMarkingsAndLabels)
{
    // Default and cancel are positions from 1 to 3, with 0 for none. Without a mark the default is
    // the first button, but no cancel button is chosen, even if one is labelled Cancel. For 0x301,
    // which carries both marks, the default wins and cancel goes to the second button through
    // 0x202. An empty middle slot keeps its place, so a cancel mark on the third button gives 3.
    const struct {
        const char* name;
        int b0, b1, b2;
        QString t0;
        std::array<std::optional<QString>, 3> labels;
        int defaultButton, cancelButton;
    } cases[] = {
        {"yes/no", 0x103, 0x204, 0, {}, {QString("Yes"), QString("No"), std::nullopt}, 1, 2},
        {"ok/cancel", 0x101, 0x202, 0, {}, {QString("OK"), QString("Cancel"), std::nullopt}, 1, 2},
        {"install", 0x101, 0x202, 0, "Install", {QString("Install"), QString("Cancel"), std::nullopt}, 1, 2},
        {"lone OK, nothing marked", 1, 0, 0, {}, {QString("OK"), std::nullopt, std::nullopt}, 1, 0},
        {"unknown kind", 7, 0, 0, {}, {QString("error: untranslated button text 7"), std::nullopt, std::nullopt}, 1, 0},
        {"default on the third", 1, 2, 0x103, {}, {QString("OK"), QString("Cancel"), QString("Yes")}, 3, 0},
        {"default and cancel on one button is only default", 0x301, 0x202, 0, {}, {QString("OK"), QString("Cancel"), std::nullopt}, 1, 2},
        {"cancel on the first", 0x201, 0x102, 0, {}, {QString("OK"), QString("Cancel"), std::nullopt}, 2, 1},
        {"gap in the middle", 1, 0, 0x204, {}, {QString("OK"), std::nullopt, QString("No")}, 1, 3},
    };
    for (const auto& c : cases) {
        const AlertRequest r = MB::buildRequest("cap", "text", "info", QMessageBox::Question, c.b0, c.b1, c.b2,
                                                c.t0, {}, {});
        EXPECT_EQ(r.buttons, c.labels) << c.name;
        EXPECT_EQ(r.defaultButton, c.defaultButton) << c.name;
        EXPECT_EQ(r.cancelButton, c.cancelButton) << c.name;
    }
}

TEST(QTavexMessageBox, ReturnsTheLowByteOfTheChosenButton)
{
    // Positions 1 to 3 give the low bytes 3, 4 and 7. Positions 0 and 9 match no button and give
    // 4, the code of the button marked as cancel.
    const struct {
        int position;
        int expected;
    } cases[] = {{1, 3}, {2, 4}, {3, 0x07}, {0, 4}, {9, 4}};
    for (const auto& c : cases) {
        ScriptedAlertPresenter presenter;
        presenter.answer(c.position);
        EXPECT_EQ(MB::messagebox("cap", "text", "info", QMessageBox::Question, 0x103, 0x204, 0x107), c.expected)
            << "position " << c.position;
    }
}

TEST(QTavexMessageBox, PassesTextsAndCustomLabelToThePresenter)
{
    ScriptedAlertPresenter presenter;
    // The custom label replaces the text alone: code 0x101 still returns 1, which is Ok.
    EXPECT_EQ(MB::messagebox("Caption", "Main text", "Below it", QMessageBox::Warning, 0x101, 0x202, 0, "Install"),
              MB::Ok);
    ASSERT_EQ(presenter.alerts.size(), 1u);
    const AlertRequest& r = presenter.alerts.front();
    EXPECT_EQ(r.caption, "Caption");
    EXPECT_EQ(r.text, "Main text");
    EXPECT_EQ(r.informativeText, "Below it");
    EXPECT_EQ(r.kind, AlertKind::Caution);
    EXPECT_EQ(r.buttons[0], QString("Install"));
}

TEST(QTavexMessageBox, PresenterIsRestoredWhenTheScriptEnds)
{
    // Kept by address, to prove that the same presenter comes back once the scripted one is
    // destroyed. Otherwise later alerts would go to a dead object.
    AlertPresenter* standard = &MB::presenter();
    {
        ScriptedAlertPresenter presenter;
        EXPECT_EQ(&MB::presenter(), &presenter);
    }
    EXPECT_EQ(&MB::presenter(), standard);
}

} // namespace

// The standard presenter, driven by the keyboard while its dialog is up.
#include "TestApplication.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTest>
#include <QTimer>

namespace {

// What the dialog showed, copied while it was up, because the box is gone by the time the test can
// compare.
struct Seen
{
    QString defaultLabel;
    QString escapeLabel;
    QStringList labels;
    QString text;
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Shows one alert through the QMessageBox presenter and answers it with a key.
int answerWithKey(int button0, int button1, int button2, const QString& label0, Qt::Key key, Seen& seen)
{
    // Qt needs an application object before a widget can be created.
    KivaTest::application();
    // messagebox blocks in its own event loop, so this is queued first and runs once that loop
    // turns. The captured references stay valid because the call has not returned by then.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen.defaultLabel = box->defaultButton() ? box->defaultButton()->text() : QString();
        seen.escapeLabel = box->escapeButton() ? box->escapeButton()->text() : QString();
        for (QAbstractButton* b : box->buttons())
            seen.labels << b->text();
        // Sorted, so the tests do not depend on the order in which the box lists its buttons.
        seen.labels.sort();
        seen.text = box->text();
        seen.informative = box->informativeText();
        seen.icon = box->icon();
        // Comes last because the key closes the dialog, after which there is nothing left to read.
        QTest::keyClick(box, key);
    });
    // Closes a dialog that the key left open, so a failing test ends after ten seconds and does
    // not hang. It captures nothing, as it can outlast this call.
    QTimer::singleShot(10000, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    return QTavexMessageBox::messagebox("Caption", "Text", "Informative", QMessageBox::Question, button0, button1,
                                        button2, label0);
}

TEST(QMessageBoxPresenter, HonoursDefaultAndCancelMarkings)
{
    Seen seen;
    EXPECT_EQ(answerWithKey(0x103, 0x204, 0, {}, Qt::Key_Escape, seen), 4);
    EXPECT_EQ(seen.defaultLabel, "Yes");
    EXPECT_EQ(seen.escapeLabel, "No");
    EXPECT_EQ(seen.labels, QStringList({"No", "Yes"}));
    EXPECT_EQ(seen.text, "Text");
    EXPECT_EQ(seen.informative, "Informative");
    EXPECT_EQ(seen.icon, QMessageBox::Information); // a question shows as a note

    Seen enter;
    EXPECT_EQ(answerWithKey(0x103, 0x204, 0, {}, Qt::Key_Return, enter), 3);

    Seen install;
    EXPECT_EQ(answerWithKey(0x101, 0x202, 0, "Install", Qt::Key_Return, install), 1);
    EXPECT_EQ(install.labels, QStringList({"Cancel", "Install"}));

    Seen three;
    EXPECT_EQ(answerWithKey(1, 2, 0x104, {}, Qt::Key_Return, three), 4); // the third is the default
    EXPECT_EQ(three.labels, QStringList({"Cancel", "No", "OK"}));
    // The second button reads Cancel but carries no 0x200 mark, so no escape button was set.
    EXPECT_EQ(three.escapeLabel, "");
}

// Parts of an alert's texts come from drives and packages: nothing in them is taken for markup.
TEST(QMessageBoxPresenter, ShowsEveryTextAsPlainText)
{
    KivaTest::application();
    const QString markup = QStringLiteral("<b>X</b><img src=q><a href=\"file:///\">link</a>");
    QStringList texts;
    QList<Qt::TextFormat> formats;
    QString details;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty())
                continue; // the icon
            texts << label->text();
            formats << label->textFormat();
        }
        if (auto* edit = box->findChild<QTextEdit*>())
            details = edit->toPlainText();
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTimer::singleShot(10000, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    QTavexMessageBox::messageboxWithDetails("Caption", "Text " + markup, "Informative " + markup, "Details " + markup,
                                            QMessageBox::Critical, QTavexMessageBox::Ok, 0, 0);
    texts.sort();
    EXPECT_EQ(texts, QStringList({"Informative " + markup, "Text " + markup}));
    EXPECT_EQ(formats, QList<Qt::TextFormat>({Qt::PlainText, Qt::PlainText}));
    EXPECT_EQ(details, "Details " + markup);
}

// The advice follows the informative text as a paragraph of its own.
TEST(QMessageBoxPresenter, AddsTheAdviceAfterTheInformativeText)
{
    KivaTest::application();
    QString informative;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        informative = box->informativeText();
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTimer::singleShot(10000, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    QTavexMessageBox::messageboxWithDetails("Caption", "Text", "Informative", QString(), QMessageBox::Critical,
                                            QTavexMessageBox::Ok, 0, 0, "Advice.");
    EXPECT_EQ(informative, "Informative\n\nAdvice.");
}

} // namespace
