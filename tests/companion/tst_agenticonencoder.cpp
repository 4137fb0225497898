#include "companion/AgentIconEncoder.h"
#include "companion/CompanionMessage.h"

#include <QBuffer>
#include <QImageReader>
#include <QTest>

#include <atomic>
#include <thread>

// Agent icons as peers receive them: 60 × 60 JPEG in Base64, encoded once per image.
namespace {

QImage solidImage(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

QImage decodeBase64Image(const QString& text, QByteArray* format) {
    QByteArray data = QByteArray::fromBase64(text.toLatin1());
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    *format = reader.format();
    return reader.read();
}

} // namespace

class TestAgentIconEncoder : public QObject {
    Q_OBJECT

private slots:
    void encodesA60PixelJpeg() {
        AgentIconEncoder encoder;
        const auto text = encoder.base64(QStringLiteral("jpeg_agent"), solidImage(128, 128, Qt::red));
        QVERIFY(text && !text->isEmpty());
        QVERIFY(!text->contains(QLatin1Char('\n')));
        QByteArray format;
        const QImage decoded = decodeBase64Image(*text, &format);
        QCOMPARE(format, QByteArray("jpeg"));
        QCOMPARE(decoded.size(), QSize(60, 60));
        const QColor centre = decoded.pixelColor(30, 30);
        QVERIFY2(centre.red() > 200 && centre.green() < 60, qPrintable(centre.name()));
    }

    void iconWithoutPixelsStillGivesA60PixelJpeg_data() {
        QTest::addColumn<QImage>("icon");
        QTest::newRow("null image") << QImage();
        QTest::newRow("the record's empty placeholder") << AIAgentApp::placeholderIcon();
    }
    void iconWithoutPixelsStillGivesA60PixelJpeg() {
        QFETCH(QImage, icon);
        AgentIconEncoder encoder;
        const auto text = encoder.base64(QStringLiteral("zero_icon"), icon);
        QVERIFY(text.has_value());
        QByteArray format;
        QCOMPARE(decodeBase64Image(*text, &format).size(), QSize(60, 60));
        QCOMPARE(format, QByteArray("jpeg"));
    }

    void textFollowsTheImage() {
        AgentIconEncoder encoder;
        const QString id = QStringLiteral("cached_agent");
        const QImage redIcon = solidImage(20, 20, Qt::red);
        const QString red = *encoder.base64(id, redIcon);
        QCOMPARE(*encoder.base64(id, redIcon), red);

        // Another image for the same agent: encoded anew.
        const QString blue = *encoder.base64(id, solidImage(20, 20, Qt::blue));
        QVERIFY(blue != red);
        QByteArray format;
        QVERIFY(decodeBase64Image(blue, &format).pixelColor(30, 30).blue() > 200);
        // A copy of the record still holding the old image never gets the new image's text.
        QCOMPARE(*encoder.base64(id, redIcon), red);
        // Texts are per agent: the same image under another id is the other agent's own.
        QCOMPARE(*encoder.base64(QStringLiteral("other_agent"), redIcon), red);
    }

    void unchangedIconIsServedFromTheCache() {
        // The same image, encoded and then served: the text is the very same string, not a
        // second encoding (which would give equal bytes but a new string).
        AgentIconEncoder encoder;
        const QImage icon = solidImage(30, 30, Qt::darkGreen);
        const QString first = *encoder.base64(QStringLiteral("a"), icon);
        const QString second = *encoder.base64(QStringLiteral("a"), icon);
        QVERIFY(first.isSharedWith(second));
    }

    void safeAcrossThreads() {
        // The server converts lists on one thread while another sender does the same.
        AgentIconEncoder encoder;
        const QString id = QStringLiteral("threaded_agent");
        std::atomic<bool> stop = false;
        std::atomic<int> failures = 0;
        std::thread other([&] {
            int i = 0;
            while (!stop) {
                if (!encoder.base64(id, solidImage(10, 10, (i++ % 2) ? Qt::red : Qt::blue)))
                    ++failures;
            }
        });
        for (int i = 0; i < 200; ++i) {
            const QImage icon = solidImage(10, 10, (i % 2) ? Qt::green : Qt::yellow);
            const auto text = encoder.base64(id, icon);
            QVERIFY(text.has_value());
            QByteArray format;
            const QColor centre = decodeBase64Image(*text, &format).pixelColor(30, 30);
            // Green or yellow, never the other thread's red or blue.
            QVERIFY2(centre.green() > 100 && centre.blue() < 100, qPrintable(centre.name()));
        }
        stop = true;
        other.join();
        QCOMPARE(failures.load(), 0);
    }

    void payloadCarriesTheEncodersText() {
        AgentIconEncoder encoder;
        AIAgentApp agent(QStringLiteral("Kimi_com.moonshot.kimichat"), QStringLiteral("Kimi"),
                         QStringLiteral("Kimi"), QStringLiteral("com.moonshot.kimichat"),
                         QStringLiteral("/nowhere"), 0, solidImage(16, 16, Qt::magenta));
        const CompanionAgentPayload payload = CompanionAgentPayload::fromAgent(agent, encoder);
        QCOMPARE(payload.iconBase64, encoder.base64(agent.id(), agent.icon));
    }
};

QTEST_GUILESS_MAIN(TestAgentIconEncoder)
#include "tst_agenticonencoder.moc"
