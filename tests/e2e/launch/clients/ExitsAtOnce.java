// A client that hands over at once and ends with status 0, as a
// single-instance client does when its running copy takes over.
public final class ExitsAtOnce {
    private ExitsAtOnce() {}

    public static void main(String[] args) {
        System.out.println("dezez test client: handed over, ending");
    }
}
