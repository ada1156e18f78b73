import java.io.InputStream;
import java.lang.management.ManagementFactory;
import java.lang.reflect.Field;
import java.net.URI;
import java.net.URL;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystem;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.KeyStore;
import java.security.Provider;
import java.security.Security;
import java.security.cert.CertificateFactory;
import java.sql.DriverManager;
import java.sql.SQLException;
import java.text.NumberFormat;
import java.time.LocalDate;
import java.time.format.DateTimeFormatter;
import java.time.format.FormatStyle;
import java.util.ArrayList;
import java.util.Hashtable;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.Callable;
import java.util.logging.Handler;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import java.util.random.RandomGenerator;
import javax.naming.Context;
import javax.naming.directory.InitialDirContext;
import javax.net.ssl.HttpsURLConnection;
import javax.net.ssl.SSLContext;
import javax.net.ssl.TrustManagerFactory;
import javax.sql.rowset.RowSetProvider;
import javax.xml.crypto.dsig.XMLSignatureFactory;
import org.ietf.jgss.GSSManager;

/**
 * Asks a Java runtime for what the publisher's client takes from it besides
 * its window, and prints the answers, one per line, so that two runtimes can
 * be compared line by line.
 *
 *   RuntimeProbe https URL CERT_PEM   one GET over TLS, CERT_PEM the only trust anchor
 *   RuntimeProbe https-default URL    one GET over TLS with the runtime's own trust store
 *   RuntimeProbe formats              a date, a number and an amount for hr-HR
 *   RuntimeProbe services FOLDER      what business clients reach by service lookup and
 *                                     reflection, one "name: answer" line each (FOLDER
 *                                     takes a scratch zip file)
 *   RuntimeProbe locales              numbers and dates of the neighbouring countries'
 *                                     users, parsed and formatted, one line each
 *   RuntimeProbe desktop              what a desktop client takes beyond its window: the
 *                                     interop package JavaFX inside Swing uses, a loopback
 *                                     HTTP server answering, a stack trace's lines, the
 *                                     collector, the proxy chosen for an https address
 */
public final class RuntimeProbe {
    private RuntimeProbe() {}

    public static void main(String[] args) throws Exception {
        if (args.length == 3 && args[0].equals("https")) {
            https(args[1], args[2]);
        } else if (args.length == 2 && args[0].equals("https-default")) {
            get(args[1], SSLContext.getDefault());
        } else if (args.length == 1 && args[0].equals("formats")) {
            formats();
        } else if (args.length == 2 && args[0].equals("services")) {
            services(Paths.get(args[1]));
        } else if (args.length == 1 && args[0].equals("locales")) {
            locales();
        } else if (args.length == 1 && args[0].equals("desktop")) {
            desktop();
        } else {
            System.err.println("usage: RuntimeProbe https URL CERT_PEM | https-default URL | formats | services FOLDER"
                    + " | locales | desktop");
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
        get(url, tls);
    }

    private static void get(String url, SSLContext tls) throws Exception {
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

    /**
     * Each answer is computed on its own: what is reached by name (a charset,
     * a provider, a file system, a class) and missing prints its error on its
     * line and the probe goes on. A missing API module (java.sql, say) stops
     * the probe at load instead, naming the class.
     */
    private static void services(Path scratch) {
        answer("jdbc driver lookup", () -> {
            try {
                DriverManager.getConnection("jdbc:dezez-none:x");
                return "connected";
            } catch (Exception e) {
                // Caught as Exception: a handler naming SQLException would make
                // a runtime without java.sql refuse the whole probe at load.
                return e instanceof SQLException ? "SQLState " + ((SQLException) e).getSQLState() : "FAILED " + e;
            }
        });
        answer("jdbc row set", () -> RowSetProvider.newFactory().createCachedRowSet().getClass().getName());
        answer("logging", () -> {
            Logger logger = Logger.getLogger("hr.dezez.probe");
            List<String> seen = new ArrayList<>();
            logger.setUseParentHandlers(false);
            logger.addHandler(new Handler() {
                @Override public void publish(LogRecord r) { seen.add(r.getLevel() + " " + r.getMessage()); }
                @Override public void flush() {}
                @Override public void close() {}
            });
            logger.warning("probe");
            return seen + ", root handlers " + handlerNames(Logger.getLogger(""));
        });
        answer("jndi dns context", () -> {
            Hashtable<String, String> env = new Hashtable<>();
            env.put(Context.INITIAL_CONTEXT_FACTORY, "com.sun.jndi.dns.DnsContextFactory");
            env.put(Context.PROVIDER_URL, "dns://127.0.0.1/");
            return "name in namespace '" + new InitialDirContext(env).getNameInNamespace() + "'";
        });
        answer("jndi ldap context", () -> {
            Hashtable<String, String> env = new Hashtable<>();
            env.put(Context.INITIAL_CONTEXT_FACTORY, "com.sun.jndi.ldap.LdapCtxFactory");
            // Port 1 refuses at once: the answer is how the factory fails to
            // connect, which only a runtime that has the factory gets to.
            env.put(Context.PROVIDER_URL, "ldap://127.0.0.1:1/");
            env.put("com.sun.jndi.ldap.connect.timeout", "5000");
            try {
                new InitialDirContext(env);
                return "connected";
            } catch (Exception e) {
                return e.getClass().getName();
            }
        });
        answer("security providers", () -> {
            StringBuilder names = new StringBuilder();
            for (Provider p : Security.getProviders()) names.append(names.length() == 0 ? "" : " ").append(p.getName());
            return names.toString();
        });
        answer("pkcs11 provider", () -> String.valueOf(Security.getProvider("SunPKCS11") != null));
        answer("kerberos mechanisms", () -> java.util.Arrays.toString(GSSManager.getInstance().getMechs()));
        answer("xml signature", () -> XMLSignatureFactory.getInstance("DOM").getProvider().getName());
        answer("zip file system", () -> {
            Path zip = scratch.resolve("probe.zip");
            Files.deleteIfExists(zip);
            try (FileSystem fs = FileSystems.newFileSystem(URI.create("jar:" + zip.toUri()), Map.of("create", "true"))) {
                Files.writeString(fs.getPath("/a.txt"), "zapis");
            }
            try (FileSystem fs = FileSystems.newFileSystem(zip)) {
                return fs.getClass().getName() + " " + Files.readString(fs.getPath("/a.txt"));
            }
        });
        answer("charset x-MacCentralEurope", () -> hex(Charset.forName("x-MacCentralEurope").encode("čćžšđ")));
        answer("charset IBM037", () -> hex(Charset.forName("IBM037").encode("Dezez 1")));
        answer("sun.misc.Unsafe", () -> {
            Class<?> unsafe = Class.forName("sun.misc.Unsafe");
            Field the = unsafe.getDeclaredField("theUnsafe");
            the.setAccessible(true);
            return "address size " + unsafe.getMethod("addressSize").invoke(the.get(null));
        });
        answer("default random", () -> RandomGenerator.getDefault().getClass().getName());
        answer("http client", () -> java.net.http.HttpClient.newHttpClient().version().toString());
        answer("management", () -> ManagementFactory.getOperatingSystemMXBean() instanceof com.sun.management.OperatingSystemMXBean
                ? "platform bean" : "plain bean");
        answer("script engines", () -> new javax.script.ScriptEngineManager().getEngineFactories().toString());
    }

    /**
     * A German number parsed by its own rules is 1234.5; in the root locale
     * the "," ends the number and it is 1.234.
     */
    private static void locales() {
        for (String tag : new String[] {"de-DE", "de-AT", "sl-SI", "sr-Latn-RS", "bs-BA", "it-IT", "hu-HU"}) {
            Locale locale = Locale.forLanguageTag(tag);
            answer(tag, () -> NumberFormat.getNumberInstance(locale).parse("1.234,5") + " | "
                    + NumberFormat.getNumberInstance(locale).format(1234567.5) + " | "
                    + DateTimeFormatter.ofLocalizedDate(FormatStyle.LONG).withLocale(locale).format(LocalDate.of(2026, 12, 16)));
        }
    }

    private static void desktop() {
        // JFXPanel reaches Swing through jdk.swing.interop, exported by
        // jdk.unsupported.desktop.
        answer("swing interop", () -> {
            Module module = ModuleLayer.boot().findModule("jdk.unsupported.desktop").orElseThrow();
            return module.getName() + " exports jdk.swing.interop " + module.isExported("jdk.swing.interop") + ", "
                    + Class.forName("jdk.swing.interop.SwingInterOpUtils").getSimpleName();
        });
        // A sign-in's callback: a server on loopback, asked once.
        answer("loopback http server", () -> {
            com.sun.net.httpserver.HttpServer server =
                    com.sun.net.httpserver.HttpServer.create(new java.net.InetSocketAddress("127.0.0.1", 0), 0);
            server.createContext("/callback", exchange -> {
                byte[] body = ("code " + exchange.getRequestURI().getQuery()).getBytes(StandardCharsets.UTF_8);
                exchange.sendResponseHeaders(200, body.length);
                exchange.getResponseBody().write(body);
                exchange.close();
            });
            server.start();
            try {
                URL url = new URL("http://127.0.0.1:" + server.getAddress().getPort() + "/callback?x=1");
                java.net.HttpURLConnection c = (java.net.HttpURLConnection) url.openConnection(java.net.Proxy.NO_PROXY);
                return c.getResponseCode() + " " + new String(c.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            } finally {
                server.stop(0);
            }
        });
        answer("stack trace", () -> {
            try {
                Integer.parseInt("x");
                return "parsed";
            } catch (NumberFormatException e) {
                return e.getStackTrace()[0] + " <- " + e.getStackTrace()[1];
            }
        });
        answer("collector", () -> {
            List<String> names = new ArrayList<>();
            for (var bean : ManagementFactory.getGarbageCollectorMXBeans()) names.add(bean.getName());
            names.sort(null);
            return names.toString();
        });
        answer("proxy for https", () ->
                java.net.ProxySelector.getDefault().select(URI.create("https://forms.dezez.invalid/")).toString());
    }

    private static void answer(String name, Callable<String> question) {
        String answer;
        try {
            answer = question.call();
        } catch (Throwable e) {
            answer = "FAILED " + e;
        }
        System.out.println(name + ": " + answer);
    }

    private static String handlerNames(Logger logger) {
        List<String> names = new ArrayList<>();
        for (Handler h : logger.getHandlers()) names.add(h.getClass().getName());
        return names.toString();
    }

    private static String hex(java.nio.ByteBuffer bytes) {
        StringBuilder out = new StringBuilder();
        while (bytes.hasRemaining()) out.append(String.format("%02x", bytes.get() & 0xff));
        return out.toString();
    }
}
