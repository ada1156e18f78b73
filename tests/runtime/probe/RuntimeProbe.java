import java.io.InputStream;
import java.net.URL;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.KeyStore;
import java.security.cert.CertificateFactory;
import java.text.NumberFormat;
import java.time.LocalDate;
import java.time.format.DateTimeFormatter;
import java.time.format.FormatStyle;
import java.util.Locale;
import javax.net.ssl.HttpsURLConnection;
import javax.net.ssl.SSLContext;
import javax.net.ssl.TrustManagerFactory;

/**
 * Asks a Java runtime for what the publisher's client takes from it besides
 * its window, and prints the answers, one per line, so that two runtimes can
 * be compared line by line.
 *
 *   RuntimeProbe https URL CERT_PEM   one GET over TLS, CERT_PEM the only trust anchor
 *   RuntimeProbe formats              a date, a number and an amount for hr-HR
 */
public final class RuntimeProbe {
    private RuntimeProbe() {}

    public static void main(String[] args) throws Exception {
        if (args.length == 3 && args[0].equals("https")) {
            https(args[1], args[2]);
        } else if (args.length == 1 && args[0].equals("formats")) {
            formats();
        } else {
            System.err.println("usage: RuntimeProbe https URL CERT_PEM | formats");
            System.exit(2);
        }
    }

    private static void https(String url, String certPem) throws Exception {
        KeyStore anchors = KeyStore.getInstance(KeyStore.getDefaultType());
        anchors.load(null, null);
        try (InputStream in = Files.newInputStream(Paths.get(certPem))) {
            anchors.setCertificateEntry("server", CertificateFactory.getInstance("X.509").generateCertificate(in));
        }
        TrustManagerFactory trust = TrustManagerFactory.getInstance(TrustManagerFactory.getDefaultAlgorithm());
        trust.init(anchors);
        SSLContext tls = SSLContext.getInstance("TLS");
        tls.init(null, trust.getTrustManagers(), null);

        HttpsURLConnection connection = (HttpsURLConnection) new URL(url).openConnection();
        connection.setSSLSocketFactory(tls.getSocketFactory());
        connection.setConnectTimeout(10_000);
        connection.setReadTimeout(10_000);
        System.out.println("status " + connection.getResponseCode());
        connection.disconnect();
    }

    private static void formats() {
        Locale croatian = Locale.forLanguageTag("hr-HR");
        System.out.println(DateTimeFormatter.ofLocalizedDate(FormatStyle.LONG).withLocale(croatian)
                .format(LocalDate.of(2026, 12, 16)));
        System.out.println(NumberFormat.getNumberInstance(croatian).format(1234567.5));
        System.out.println(NumberFormat.getCurrencyInstance(croatian).format(12.5));
    }
}
