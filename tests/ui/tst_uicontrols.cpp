// The panel's building blocks apart from any data source: where the panel opens, the status
// icon and its title, the account form's rules, the looks of the shared controls, the symbol
// drawings and plain-text labels.
#include "ui/AccountFormRules.h"
#include "ui/ActionButton.h"
#include "ui/CloudStatusLook.h"
#include "ui/PopoverPlacement.h"
#include "ui/StatusIcon.h"
#include "ui/Symbols.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QTest>

namespace {

// How many pixels of the image are close to `color` (opaque enough to be seen).
int pixelsNear(const QImage& image, const QColor& color) {
    int count = 0;
    // Converting first lets pixelColor report alpha the same way for any source format. With a
    // tolerance below 40 per channel, (30, 200, 80) counts as near (48, 209, 88): the differences
    // are 18, 9 and 8.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor pixel = argb.pixelColor(x, y);
            if (pixel.alpha() > 200 && std::abs(pixel.red() - color.red()) < 40 &&
                std::abs(pixel.green() - color.green()) < 40 && std::abs(pixel.blue() - color.blue()) < 40)
                ++count;
        }
    }
    return count;
}

} // namespace

class TestUiControls : public QObject {
    Q_OBJECT

private slots:
    // Each expected point follows from the anchor's centre less half the width, clamped to the
    // screen, with 4 pixels above or below the anchor. For example, the anchor (900, 0, 24, 24)
    // has centre x 911, and 911 − 360 = 551. Its bottom is 23, so y = 23 + 1 + 4 = 28. At the
    // bottom, 1056 − 4 − 560 = 492. For the pointer at (960, 540), below ends at 1105 > 1080 and
    // above starts at −24, so y is clamped to 1080 − 560 = 520.
    void popoverOpensWhereItFits_data() {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QPoint>("expected");
        // 720 × 560 on a 1920 × 1080 screen; 4 pixels between anchor and panel.
        QTest::newRow("centred below an icon in a top panel") << QRect(900, 0, 24, 24) << QPoint(551, 28);
        QTest::newRow("kept inside at the right edge") << QRect(1890, 0, 24, 24) << QPoint(1200, 28);
        QTest::newRow("kept inside at the left edge") << QRect(4, 0, 24, 24) << QPoint(0, 28);
        QTest::newRow("above an icon in a bottom panel") << QRect(1000, 1056, 24, 24) << QPoint(651, 492);
        QTest::newRow("at the pointer") << QRect(300, 400, 1, 1) << QPoint(0, 405);
        QTest::newRow("pointer near the bottom, no room above or below")
            << QRect(960, 540, 1, 1) << QPoint(600, 520);
    }
    void popoverOpensWhereItFits() {
        QFETCH(QRect, anchor);
        QFETCH(QPoint, expected);
        QCOMPARE(popoverPosition(anchor, QSize(720, 560), QRect(0, 0, 1920, 1080)), expected);
    }

    // Clamping uses the given screen's own origin. The centre x of 3189 less 360 gives 2829, whose
    // right edge at 3549 passes 3200, so x becomes 2480. The y of 27 below the anchor lies inside
    // the reserved strip, so it is raised to the screen top at 30.
    void popoverStaysOnAScreenWithAnOffset() {
        // A second screen to the right, with a panel reserving its top 30 pixels.
        const QRect screen(1920, 30, 1280, 994);
        const QPoint at = popoverPosition(QRect(3180, 3, 20, 20), QSize(720, 560), screen);
        QCOMPARE(at, QPoint(3200 - 720, 30));
    }

    // The title has a leading space and no digit grouping, and it stays empty for zero or any
    // negative count.
    void statusTitle_data() {
        QTest::addColumn<int>("running");
        QTest::addColumn<QString>("title");
        QTest::newRow("none") << 0 << "";
        QTest::newRow("one") << 1 << " 1";
        QTest::newRow("three") << 3 << " 3";
        QTest::newRow("no grouping") << 1234 << " 1234";
        QTest::newRow("below zero") << -1 << "";
    }
    void statusTitle() {
        QFETCH(int, running);
        QFETCH(QString, title);
        QCOMPARE(StatusIcon::title(running), title);
    }

    void statusIconBadgeOnlyWhileAgentsRun() {
        const QColor badgeGreen(48, 209, 88);
        const QColor symbolBlue(0, 122, 255);
        // Checked at several sizes, because the badge and symbol must scale with the pixmap.
        for (const int size : {16, 22, 32}) {
            const QImage idle = StatusIcon::image(0, size);
            const QImage busy = StatusIcon::image(2, size);
            QCOMPARE(idle.size(), QSize(size, size));
            QVERIFY2(pixelsNear(idle, symbolBlue) > size, "the symbol is drawn");
            QCOMPARE(pixelsNear(idle, badgeGreen), 0);
            // The badge sits in the lower right quarter.
            const QImage corner = busy.copy(size / 2, size / 2, size / 2, size / 2);
            QVERIFY2(pixelsNear(corner, badgeGreen) > size / 2, qPrintable(QString::number(size)));
            // …and the count is written on it in white.
            QVERIFY(pixelsNear(corner, Qt::white) > 0);
        }
        // Different counts draw different badges.
        QVERIFY(StatusIcon::image(1, 32) != StatusIcon::image(7, 32));
        QVERIFY(!StatusIcon::icon(3).availableSizes().isEmpty());
    }

    void everySymbolOfThePanelIsDrawnInItsTint_data() {
        QTest::addColumn<QString>("name");
        for (const char* name :
             {"sparkles.rectangle.stack.fill", "ipad.and.iphone", "arrow.clockwise", "stop.circle.fill",
              "power", "cloud.fill", "cloud.badge.waveform.fill", "cloud.badge.plus", "cloud", "bolt.fill",
              "circle.dashed", "checkmark.circle.fill", "arrow.down.circle", "arrow.up.circle",
              "macwindow.on.rectangle", "xmark", "play.fill", "iphone.radiowaves.left.and.right"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void everySymbolOfThePanelIsDrawnInItsTint() {
        QFETCH(QString, name);
        QVERIFY(Symbols::hasDrawing(name));
        const QColor tint(255, 59, 48);
        // A device pixel ratio of 2.0 makes the 24-point pixmap 48 × 48 real pixels.
        const QImage image = Symbols::pixmap(name, 24, tint, 2.0).toImage();
        QCOMPARE(image.size(), QSize(48, 48));
        QVERIFY2(pixelsNear(image, tint) > 40, "the drawing covers part of its box in the tint");
        // No black pixels means nothing falls back to a default pen colour; every stroke uses the
        // tint.
        QCOMPARE(pixelsNear(image, Qt::black), 0);
    }

    void unknownSymbolDrawsNothing() {
        QVERIFY(!Symbols::hasDrawing(QStringLiteral("no.such.symbol")));
        // An unknown name gives a null pixmap rather than a blank image.
        QVERIFY(Symbols::pixmap(QStringLiteral("no.such.symbol"), 16, Qt::red).isNull());
    }

    // The rows pin the rule: an address that is not empty, a password of at least six
    // user-perceived characters, and no request in flight. Blank addresses and spaces in the
    // password are not trimmed. Five e + combining accent letters are ten UTF-16 units but still
    // too short, and five thumbs with skin tones are twenty units but still too short.
    void submitRule_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("connecting");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("5 characters") << "a@b.c"
                                      << "12345" << false << false;
        QTest::newRow("6 characters") << "a@b.c"
                                      << "123456" << false << true;
        QTest::newRow("empty address") << ""
                                       << "123456" << false << false;
        QTest::newRow("blank address counts") << "   "
                                              << "123456" << false << true;
        QTest::newRow("request in flight") << "a@b.c"
                                           << "123456" << true << false;
        QTest::newRow("6 Chinese characters") << "a@b.c"
                                              << "密码密码密码" << false << true;
        // Five characters a person sees, ten UTF-16 units: e followed by a combining accent.
        QTest::newRow("5 accented letters")
            << "a@b.c" << QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301") << false << false;
        QTest::newRow("5 emoji with skin tones")
            << "a@b.c" << QString::fromUtf8("👍🏽👍🏽👍🏽👍🏽👍🏽") << false << false;
        QTest::newRow("6 emoji with skin tones")
            << "a@b.c" << QString::fromUtf8("👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽") << false
            << true;
        QTest::newRow("spaces count") << "a@b.c"
                                      << "      " << false << true;
    }
    void submitRule() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, connecting);
        QFETCH(bool, enabled);
        QCOMPARE(AccountFormRules::canSubmit(email, password, connecting), enabled);
    }

    void boundedMessageKeepsShortTextsAndCutsLongOnes() {
        QCOMPARE(AccountFormRules::boundedMessage(QStringLiteral("邮箱已被注册")),
                 QStringLiteral("邮箱已被注册"));
        // 5000 characters cut to maximumMessageLength plus one ellipsis character.
        const QString longText(5000, QLatin1Char('x'));
        const QString bounded = AccountFormRules::boundedMessage(longText);
        QCOMPARE(bounded.size(), AccountFormRules::maximumMessageLength + 1);
        QVERIFY(bounded.endsWith(QStringLiteral("…")));
        // A pair of UTF-16 units is never split.
        const QString emoji =
            QString(AccountFormRules::maximumMessageLength - 1, QLatin1Char('x')) + QString::fromUtf8("😀😀");
        const QString cut = AccountFormRules::boundedMessage(emoji);
        QVERIFY(!cut.at(cut.size() - 2).isHighSurrogate());
    }

    void cloudLooks_data() {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("color");
        QTest::newRow("online") << true << true << "cloud.fill"
                                << "远程云控台 (在线)" << int(Theme::SystemColor::green);
        QTest::newRow("link down") << true << false << "cloud.badge.waveform.fill"
                                   << "远程云控台 (连接中)" << int(Theme::SystemColor::orange);
        QTest::newRow("logged out") << false << false << "cloud.badge.plus"
                                    << "注册/登录云控台" << int(Theme::SystemColor::blue);
        // Being logged out outweighs a leftover connected flag.
        QTest::newRow("logged out, stale link flag") << false << true << "cloud.badge.plus"
                                                     << "注册/登录云控台" << int(Theme::SystemColor::blue);
    }
    void cloudLooks() {
        QFETCH(bool, loggedIn);
        QFETCH(bool, connected);
        QFETCH(QString, symbol);
        QFETCH(QString, text);
        QFETCH(int, color);
        QCOMPARE(cloudButtonLook(loggedIn, connected),
                 (CloudStatusLook{symbol, text, static_cast<Theme::SystemColor>(color)}));
    }

    void actionButtonLooks_data() {
        QTest::addColumn<bool>("destructive");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<double>("fillOpacity");
        QTest::addColumn<double>("borderOpacity");
        QTest::addColumn<bool>("whiteSymbol");
        // Filled means full fill, no border and a white symbol, whatever destructive says.
        // Otherwise destructive raises fill and border alpha from 0.06 and 0.15 to 0.10 and 0.25.
        QTest::newRow("filled ignores destructive") << true << true << 1.0 << 0.0 << true;
        QTest::newRow("filled") << false << true << 1.0 << 0.0 << true;
        QTest::newRow("destructive") << true << false << 0.10 << 0.25 << false;
        QTest::newRow("plain") << false << false << 0.06 << 0.15 << false;
    }
    void actionButtonLooks() {
        QFETCH(bool, destructive);
        QFETCH(bool, filled);
        QFETCH(double, fillOpacity);
        QFETCH(double, borderOpacity);
        QFETCH(bool, whiteSymbol);
        const QColor red(255, 59, 48);
        ActionButton button(QStringLiteral("xmark"), red, destructive, filled, {});
        QCOMPARE(button.size(), QSize(32, 32));
        // Only the alpha varies with the flags; the fill keeps the tint's RGB.
        QCOMPARE(button.fillColor().rgb(), red.rgb());
        QVERIFY(qAbs(button.fillColor().alphaF() - fillOpacity) < 0.001);
        QVERIFY(qAbs(button.borderColor().alphaF() - borderOpacity) < 0.001);
        QCOMPARE(button.symbolColor(), whiteSymbol ? QColor(Qt::white) : red);

        // What is painted follows: the middle of a filled button is solid red.
        const QImage painted = button.grab().toImage();
        // The point (4, 16) is on the 32 × 32 button's vertical middle near its left edge. It is
        // pure red only when the fill is opaque; a translucent fill gives a different QColor.
        const QColor corner = painted.pixelColor(4, 16);
        if (filled)
            QCOMPARE(corner.rgb(), red.rgb());
        else
            QVERIFY(corner != red);
    }

    void actionButtonWithoutFlagsIsPlain() {
        const QColor blue(0, 122, 255);
        int clicks = 0;
        // This constructor takes no destructive or filled flags and must give the plain look.
        ActionButton button(QStringLiteral("play.fill"), blue, [&clicks] { ++clicks; });
        QVERIFY(qAbs(button.fillColor().alphaF() - 0.06) < 0.001);
        QVERIFY(qAbs(button.borderColor().alphaF() - 0.15) < 0.001);
        QCOMPARE(button.symbolColor(), blue);
        // The action runs once per click.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
    }

    void labelsShowMarkupLiterally() {
        const QString markup = QStringLiteral("<b>x</b>@y.z <img src=\"a.png\">");
        const QFont font = Theme::font(12);
        TextLabel label(markup, font, Qt::black);
        // A width of exactly the raw string's advance plus one shows that tags are measured as
        // text, not rendered as rich text.
        QCOMPARE(label.sizeHint().width(), QFontMetrics(font).horizontalAdvance(markup) + 1);
        QCOMPARE(label.visibleLines(), QStringList{markup});
    }

    // With at most four lines, 40 repeats of the phrase are far too long for 200 pixels. The label
    // must stop at four lines, end the last one with an ellipsis and report four line heights.
    void wrappedLabelCutsAfterItsLastLine() {
        TextLabel label(QString(), Theme::font(11), Qt::red);
        label.setMode(TextLabel::Mode::wrapped, 4);
        label.setText(QString(40, QLatin1Char(' ')).replace(QLatin1Char(' '), QStringLiteral("服务器错误 ")));
        label.resize(200, label.heightForWidth(200));
        const QStringList lines = label.visibleLines();
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines.last().endsWith(QStringLiteral("…")), qPrintable(lines.last()));
        QCOMPARE(label.heightForWidth(200), 4 * QFontMetrics(label.font()).height());
        for (const QString& line : lines)
            QVERIFY(QFontMetrics(label.font()).horizontalAdvance(line) <= 200);

        // A short text takes one line and is not cut.
        label.setText(QStringLiteral("服务器地址无效"));
        QCOMPARE(label.visibleLines(), QStringList{QStringLiteral("服务器地址无效")});
    }

    void elidedLabelStaysOnOneLine() {
        TextLabel label(QString(), Theme::font(11), Qt::black);
        label.setMode(TextLabel::Mode::elided);
        // The long first line and the newline test two things at once: the label is cut to the 150
        // pixel width, and the second line is never shown.
        label.setText(QStringLiteral("任务: ") + QString(300, QLatin1Char('a')) +
                      QStringLiteral("\nsecond line"));
        label.resize(150, label.sizeHint().height());
        const QStringList lines = label.visibleLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith(QStringLiteral("…")));
        QVERIFY(!lines.first().contains(QLatin1Char('\n')));
    }
};

// QTEST_MAIN creates a QApplication, which ActionButton and TextLabel need as widgets and for
// grab().
QTEST_MAIN(TestUiControls)
#include "tst_uicontrols.moc"
