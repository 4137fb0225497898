/*
 * Checks, row by row, how CloudAddresses turns a stored relay address into the host's WebSocket
 * link and into an account request address, and how it hides a token inside a log line. Each test
 * slot has a matching _data slot that declares named columns and adds rows, and QFETCH reads the
 * current row's values back. In both address tables an empty expected string means the function
 * must return an empty optional rather than an address.
 */
#include "cloud/CloudAddresses.h"

#include <QTest>

// The addresses the client forms from the stored relay address, and what its log lines keep
// of the token.
class TestCloudAddresses : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a stored relay address with the exact fully encoded link expected for it. The
    // rows show http becoming ws and https becoming wss, any port kept, trailing slashes dropped
    // before /relay is added, and an IPv6 host keeping its brackets.
    void relayLinkFollowsTheRelayAddress_data() {
        QTest::addColumn<QString>("relayUrl");
        QTest::addColumn<QString>("link"); // empty: no valid link
        QTest::newRow("http") << "http://192.168.1.20:8765"
                              << "ws://192.168.1.20:8765/relay?token=t&role=host&name=n";
        QTest::newRow("https") << "https://relay.example.com"
                               << "wss://relay.example.com/relay?token=t&role=host&name=n";
        QTest::newRow("https with port") << "https://relay.example.com:8443"
                                         << "wss://relay.example.com:8443/relay?token=t&role=host&name=n";
        QTest::newRow("trailing slashes") << "http://relay.example.com//"
                                          << "ws://relay.example.com/relay?token=t&role=host&name=n";
        QTest::newRow("IPv6") << "http://[::1]:8765"
                              << "ws://[::1]:8765/relay?token=t&role=host&name=n";
        // These three rows have no usable host, so no link may be formed from them.
        QTest::newRow("scheme only") << "http://"
                                     << "";
        QTest::newRow("empty host") << "http:///relay"
                                    << "";
        QTest::newRow("blank in the host") << "http://relay example.com"
                                           << "";
    }
    void relayLinkFollowsTheRelayAddress() {
        QFETCH(QString, relayUrl);
        QFETCH(QString, link);
        // Token "t" and name "n" are the same for every row, so every expected link ends in the
        // same query "token=t&role=host&name=n".
        const auto url = CloudAddresses::relayLinkUrl(relayUrl, QStringLiteral("t"), QStringLiteral("n"));
        // Presence is compared first, so a link formed where none is expected fails the row. The
        // text is compared only when a link exists; FullyEncoded gives the form that goes out on
        // the wire.
        QCOMPARE(url.has_value(), !link.isEmpty());
        if (url)
            QCOMPARE(url->toString(QUrl::FullyEncoded), link);
    }

    // Unlike the link, an account request keeps http or https and only joins the path. An address
    // with no scheme at all yields nothing here.
    void accountRequestFollowsTheRelayAddress_data() {
        QTest::addColumn<QString>("relayUrl");
        QTest::addColumn<QString>("request"); // empty: no valid address
        QTest::newRow("http") << "http://10.0.0.2:8765"
                              << "http://10.0.0.2:8765/api/auth/login";
        QTest::newRow("https, trailing slash") << "https://relay.example.com/"
                                               << "https://relay.example.com/api/auth/login";
        QTest::newRow("scheme only") << "http://"
                                     << "";
        QTest::newRow("no scheme (edited by hand)") << "relay.example.com"
                                                    << "";
    }
    void accountRequestFollowsTheRelayAddress() {
        QFETCH(QString, relayUrl);
        QFETCH(QString, request);
        const auto url = CloudAddresses::accountRequestUrl(relayUrl, QStringLiteral("/api/auth/login"));
        QCOMPARE(url.has_value(), !request.isEmpty());
        if (url)
            QCOMPARE(url->toString(QUrl::FullyEncoded), request);
    }

    void logLinesLoseTheToken_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("logged");
        // The token holds +, / and =, which percent-encode as %2B, %2F and %3D, so the rows cover
        // both its raw and its encoded spelling.
        const QString token = QStringLiteral("vlr_a+b/c=");
        QTest::newRow("as is") << "bad token " + token + " here"
                               << "bad token <token> here";
        QTest::newRow("percent-encoded") << "Error for ?token=vlr_a%2Bb%2Fc%3D&role=host"
                                         << "Error for ?token=<token>&role=host";
        QTest::newRow("encoded, outside a query") << "got vlr_a%2Bb%2Fc%3D back"
                                                  << "got <token> back";
        // This row's secret is not the token that is passed in, so the expected line shows that
        // whatever follows token= is replaced, up to the # that ends it.
        QTest::newRow("any token= value") << "ws://h/relay?token=other-secret#x"
                                          << "ws://h/relay?token=<token>#x";
        QTest::newRow("nothing to hide") << "connection closed (code 1001)"
                                         << "connection closed (code 1001)";
    }
    void logLinesLoseTheToken() {
        QFETCH(QString, line);
        QFETCH(QString, logged);
        // The same token is passed for every row; each form of it that is found becomes <token>,
        // and a line without it comes back unchanged.
        QCOMPARE(CloudAddresses::withoutToken(line, QStringLiteral("vlr_a+b/c=")), logged);
    }
};

QTEST_GUILESS_MAIN(TestCloudAddresses)
#include "tst_cloudaddresses.moc"
