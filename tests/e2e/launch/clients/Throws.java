// A client whose main throws at once: the runtime prints the stack trace on
// its standard error and ends with status 1.
public final class Throws {
    private Throws() {}

    public static void main(String[] args) {
        throw new IllegalStateException("dezez test client: main gives up at once");
    }
}
