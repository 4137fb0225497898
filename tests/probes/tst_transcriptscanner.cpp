/*
 * Checks that three streaming scanners give the same answer however their input is cut into
 * pieces. Each test feeds the text through feedInPieces at many piece sizes and compares the
 * result with a reference: Qt's own UTF-8 check for the validator, one whole feed for the
 * transcript scanner, and fixed expectations for the text search.
 */
#include "probes/TextSearchScanner.h"
#include "probes/TranscriptScanner.h"
#include "probes/Utf8Validator.h"

#include <QTest>

// Reading in pieces gives what one whole read gives, wherever the pieces are cut.
class TranscriptScannerTest : public QObject {
    Q_OBJECT

private slots:
    void utf8CheckIgnoresWhereTextIsCut_data();
    void utf8CheckIgnoresWhereTextIsCut();
    void transcriptFiguresIgnoreWhereTextIsCut_data();
    void transcriptFiguresIgnoreWhereTextIsCut();
    void textSearchFindsNeedleAcrossPieces();
};

namespace {

// Calls feed with consecutive slices of pieceSize bytes, the last one shorter; for example, 10
// bytes in pieces of 4 gives slices of 4, 4 and 2. pieceSize must be positive, or the loop never
// advances.
template <class Scanner> void feedInPieces(Scanner& scanner, const QByteArray& text, qsizetype pieceSize) {
    for (qsizetype at = 0; at < text.size(); at += pieceSize)
        scanner.feed(text.constData() + at, std::min(pieceSize, text.size() - at));
}

} // namespace

void TranscriptScannerTest::utf8CheckIgnoresWhereTextIsCut_data() {
    QTest::addColumn<QByteArray>("text");
    // Each row has multi-byte sequences, so the smaller piece sizes cut inside them.
    QTest::newRow("valid mixed") << QByteArray("a中b😀c\xc3\xa9");
    QTest::newRow("stray continuation") << QByteArray("ab\x80"
                                                      "cd");
    QTest::newRow("overlong") << QByteArray("a\xe0\x80\xafz");
    QTest::newRow("surrogate") << QByteArray("a\xed\xb0\x80z");
    QTest::newRow("beyond U+10FFFF") << QByteArray("a\xf4\x90\x80\x80z");
    QTest::newRow("lead followed by ASCII") << QByteArray("a\xe4"
                                                          "bcd");
    // The text stops partway through a sequence, so the validator must report invalid when the
    // input ends with bytes still pending.
    QTest::newRow("cut at the end") << QByteArray("abc\xf0\x9f\x98");
}

void TranscriptScannerTest::utf8CheckIgnoresWhereTextIsCut() {
    QFETCH(QByteArray, text);
    const bool whole = QByteArrayView(text).isValidUtf8();
    // The sizes run up to the full length, and that last size is a single feed.
    for (qsizetype piece = 1; piece <= text.size(); ++piece) {
        Utf8Validator validator;
        feedInPieces(validator, text, piece);
        QCOMPARE(validator.isValid(), whole);
    }
}

void TranscriptScannerTest::transcriptFiguresIgnoreWhereTextIsCut_data() {
    QTest::addColumn<QByteArray>("text");
    const QByteArray user =
        R"({"source":"USER_EXPLICIT","text":"请把登录页改成深色 and keep the old routes"})";
    // The 300-byte text is longer than any piece size tried below, so every run splits this line.
    const QByteArray model = R"({"source":"MODEL","text":")" + QByteArray(300, 'x') + R"("})";
    // The rows vary where the Model Selection line sits, how it ends, and whether a line of
    // invalid bytes comes between the records.
    QTest::newRow("model by ).") << "Model Selection` from None to Gemini 3 (Pro). \n" + user + "\n" + model +
                                        "\n";
    QTest::newRow("model by . on its line")
        << "pre Model Selection` from None to Flash. ok\n" + model + "\n" + user;
    QTest::newRow("no usable model") << user + "\nModel Selection` from None to Flash\n" + model;
    QTest::newRow("invalid in the middle") << user + "\n\xff\n" + model;
}

void TranscriptScannerTest::transcriptFiguresIgnoreWhereTextIsCut() {
    QFETCH(QByteArray, text);
    TranscriptScanner whole;
    whole.feed(text.constData(), text.size());
    // Any split must give the same figures as the single feed above.
    for (qsizetype piece = 1; piece <= 64; ++piece) {
        TranscriptScanner scanner;
        feedInPieces(scanner, text, piece);
        QCOMPARE(scanner.figures(), whole.figures());
    }
}

void TranscriptScannerTest::textSearchFindsNeedleAcrossPieces() {
    const QByteArray text = "open /Users/x/DuziVedu/plan.md";
    for (qsizetype piece = 1; piece <= text.size(); ++piece) {
        TextSearchScanner found("/DuziVedu");
        feedInPieces(found, text, piece);
        QCOMPARE(found.found(), std::optional<bool>(true));
        // This needle is one byte longer than the match, so a scanner that stops at the shared
        // prefix would wrongly report found.
        TextSearchScanner missing("/DuziVedux");
        feedInPieces(missing, text, piece);
        QCOMPARE(missing.found(), std::optional<bool>(false));
    }
}

QTEST_GUILESS_MAIN(TranscriptScannerTest)
#include "tst_transcriptscanner.moc"
