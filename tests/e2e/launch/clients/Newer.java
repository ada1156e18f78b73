// Compiled for the bundle's Java; the test sets its class-file version to a
// newer Java's, which the runtime refuses to load.
public final class Newer {
    private Newer() {}

    public static void main(String[] args) {
        System.out.println("dezez test client: never reached on an older runtime");
    }
}
