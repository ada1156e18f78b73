package hr.dezez.democlient;

import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Font;
import java.awt.GraphicsEnvironment;
import java.net.URISyntaxException;
import java.nio.file.Paths;
import java.security.CodeSource;
import java.util.List;
import javax.swing.BorderFactory;
import javax.swing.Box;
import javax.swing.BoxLayout;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.SwingUtilities;
import javax.swing.Timer;
import javax.swing.WindowConstants;

/**
 * Stands in for the publisher's client in the demo: shows what the launcher
 * handed over, so a look at the screen (or at standard output) tells whether
 * the launch was right, and then goes away by itself.
 */
public final class Main {
    /** How long the window stays when "-t" is missing or unusable. */
    private static final int DEFAULT_LIFETIME_MS = 30_000;
    /** Upper bound for "-t", so a typo cannot leave the demo running for days. */
    private static final int MAX_LIFETIME_MS = 10 * 60_000;

    private Main() {}

    public static void main(String[] args) {
        for (String arg : args) {
            System.out.println(arg);
        }
        System.out.flush();

        String url = optionValue(args, "-url");
        int lifetimeMs = lifetime(optionValue(args, "-t"));

        if (GraphicsEnvironment.isHeadless()) {
            System.err.println("dezez-client: no display; staying " + lifetimeMs + " ms without a window");
            sleepThenExit(lifetimeMs);
            return;
        }
        SwingUtilities.invokeLater(() -> showWindow(url, List.of(args), lifetimeMs));
    }

    /** The argument after {@code name}, or null when there is none. */
    private static String optionValue(String[] args, String name) {
        for (int i = 0; i + 1 < args.length; i++) {
            if (args[i].equals(name)) {
                return args[i + 1];
            }
        }
        return null;
    }

    private static int lifetime(String value) {
        if (value == null) {
            return DEFAULT_LIFETIME_MS;
        }
        try {
            int ms = Integer.parseInt(value.trim());
            return ms > 0 ? Math.min(ms, MAX_LIFETIME_MS) : DEFAULT_LIFETIME_MS;
        } catch (NumberFormatException e) {
            return DEFAULT_LIFETIME_MS;
        }
    }

    private static void showWindow(String url, List<String> args, int lifetimeMs) {
        JFrame frame = new JFrame("Dezez");
        frame.setDefaultCloseOperation(WindowConstants.EXIT_ON_CLOSE);

        JPanel content = new JPanel();
        content.setLayout(new BoxLayout(content, BoxLayout.Y_AXIS));
        content.setBackground(Color.WHITE);
        content.setBorder(BorderFactory.createEmptyBorder(16, 20, 16, 20));

        JLabel heading = new JLabel("Dezez demo klijent");
        heading.setFont(heading.getFont().deriveFont(Font.BOLD, 20f));
        heading.setForeground(new Color(0x14, 0x5C, 0x8C));
        content.add(heading);
        content.add(Box.createVerticalStrut(12));

        content.add(new JLabel("Poslužitelj:"));
        JLabel urlLabel = new JLabel(url != null ? url : "(nije zadan)");
        urlLabel.setFont(new Font(Font.MONOSPACED, Font.BOLD, 13));
        urlLabel.setName("url");
        content.add(urlLabel);
        content.add(Box.createVerticalStrut(12));

        content.add(new JLabel("Paket: " + packageLocation()));
        content.add(new JLabel("Radni direktorij: " + System.getProperty("user.dir")));
        content.add(Box.createVerticalStrut(12));

        content.add(new JLabel("Argumenti (" + args.size() + "):"));
        for (String arg : args) {
            JLabel line = new JLabel(arg.isEmpty() ? "\u2039prazno\u203a" : arg);
            line.setFont(new Font(Font.MONOSPACED, Font.PLAIN, 12));
            content.add(line);
        }
        content.add(Box.createVerticalStrut(12));
        content.add(new JLabel("Zatvara se za " + lifetimeMs / 1000 + " s."));

        frame.getContentPane().add(content, BorderLayout.CENTER);
        frame.pack();
        // Top left rather than centred: the launcher's splash stays centred,
        // above ordinary windows, for a few seconds after the start.
        frame.setLocation(40, 40);
        frame.setVisible(true);

        Timer closer = new Timer(lifetimeMs, e -> {
            frame.dispose();
            System.exit(0);
        });
        closer.setRepeats(false);
        closer.start();
    }

    /** Where this program was loaded from: the package the launcher named. */
    private static String packageLocation() {
        CodeSource source = Main.class.getProtectionDomain().getCodeSource();
        if (source == null || source.getLocation() == null) {
            return "(nepoznato)";
        }
        try {
            return Paths.get(source.getLocation().toURI()).toString();
        } catch (URISyntaxException | IllegalArgumentException e) {
            return source.getLocation().toString();
        }
    }

    private static void sleepThenExit(int ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        System.exit(0);
    }
}
