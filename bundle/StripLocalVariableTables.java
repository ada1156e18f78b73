import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.Enumeration;
import java.util.List;
import java.util.Set;
import java.util.concurrent.atomic.AtomicLong;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;

/**
 * Copies JDK module files (jmod) with the local variable tables taken out of
 * their classes: the LocalVariableTable and LocalVariableTypeTable
 * attributes of every method's code, which only a debugger's view of a
 * platform frame's local variables reads, and the constant pool's Utf8
 * entries that only they named (the variables' names and types), each made
 * an empty string where it stands, so that no constant's index moves and no
 * instruction or other attribute needs touching. Everything else stays as
 * it was, byte for byte: the line number tables and source file names that
 * stack traces show, every other attribute, every other entry of the module
 * file (native libraries, commands, configuration, legal notices) in its
 * order. A module descriptor also loses the hashes it records of other
 * modules (java.base's), which the copies no longer match: the caller
 * records them again (jmod hash).
 *
 *     java StripLocalVariableTables.java OUT_DIR JMOD...
 *
 * writes OUT_DIR/NAME.jmod for each JMOD and prints one line of totals. Any
 * class it cannot parse exactly (a truncated or overlong structure, an
 * unknown constant tag, bytes left over) fails the whole run, naming the
 * module file and the class: a class is never passed on half understood.
 * A class with an attribute not known here (whose content could name any
 * constant) keeps every constant; its tables still go.
 */
public final class StripLocalVariableTables {
    /** A jmod file is this magic number, then a zip archive. */
    private static final byte[] JMOD_MAGIC = {'J', 'M', 1, 0};
    private static final String CLASSES_SECTION = "classes/";
    private static final String MODULE_INFO = CLASSES_SECTION + "module-info.class";

    public static void main(String[] args) throws Exception {
        if (args.length < 2) {
            System.err.println("usage: StripLocalVariableTables OUT_DIR JMOD...");
            System.exit(2);
        }
        Path out = Path.of(args[0]);
        Files.createDirectories(out);
        Totals totals = new Totals();
        List<String> failures = Collections.synchronizedList(new ArrayList<>());
        Arrays.stream(args, 1, args.length).parallel().forEach(jmod -> {
            Path in = Path.of(jmod);
            try {
                copyJmod(in, out.resolve(in.getFileName()), totals);
            } catch (IOException | ClassFormatException e) {
                failures.add(in + ": " + e.getMessage());
            }
        });
        if (!failures.isEmpty()) {
            failures.forEach(System.err::println);
            System.exit(1);
        }
        System.out.printf("%d modules, %d classes: %d local variable tables and %d bytes of names only they used"
                        + " taken out, %d bytes of %d; %d classes keep their whole constant pool"
                        + " (an attribute not known here)%n",
                args.length - 1, totals.classes.get(), totals.tables.get(), totals.blankedBytes.get(),
                totals.bytesIn.get() - totals.bytesOut.get(), totals.bytesIn.get(), totals.opaque.get());
    }

    static final class Totals {
        final AtomicLong classes = new AtomicLong();
        final AtomicLong tables = new AtomicLong();
        final AtomicLong blankedBytes = new AtomicLong();
        final AtomicLong opaque = new AtomicLong();
        final AtomicLong bytesIn = new AtomicLong();
        final AtomicLong bytesOut = new AtomicLong();
    }

    static void copyJmod(Path in, Path out, Totals totals) throws IOException, ClassFormatException {
        try (InputStream head = Files.newInputStream(in)) {
            if (!Arrays.equals(head.readNBytes(JMOD_MAGIC.length), JMOD_MAGIC)) {
                throw new IOException("not a jmod file (no JM magic number)");
            }
        }
        try (ZipFile zip = new ZipFile(in.toFile()); OutputStream file = Files.newOutputStream(out)) {
            file.write(JMOD_MAGIC);
            try (ZipOutputStream copy = new ZipOutputStream(file)) {
                for (Enumeration<? extends ZipEntry> e = zip.entries(); e.hasMoreElements(); ) {
                    ZipEntry entry = e.nextElement();
                    byte[] data;
                    try (InputStream s = zip.getInputStream(entry)) {
                        data = s.readAllBytes();
                    }
                    String name = entry.getName();
                    if (name.startsWith(CLASSES_SECTION) && name.endsWith(".class")) {
                        Stripped stripped;
                        try {
                            stripped = strip(data, name.equals(MODULE_INFO));
                        } catch (ClassFormatException ex) {
                            throw new ClassFormatException(name + ": " + ex.getMessage());
                        }
                        // The rewriter's own output must pass through it unchanged:
                        // a check of the structure it wrote.
                        Stripped again;
                        try {
                            again = strip(stripped.bytes, false);
                        } catch (ClassFormatException ex) {
                            throw new ClassFormatException(name + ": the stripped class does not parse: " + ex.getMessage());
                        }
                        if (!Arrays.equals(again.bytes, stripped.bytes)) {
                            throw new ClassFormatException(name + ": the stripped class changes when stripped again");
                        }
                        totals.classes.incrementAndGet();
                        totals.tables.addAndGet(stripped.tables);
                        totals.blankedBytes.addAndGet(stripped.blankedBytes);
                        if (stripped.opaque) {
                            totals.opaque.incrementAndGet();
                        }
                        totals.bytesIn.addAndGet(data.length);
                        totals.bytesOut.addAndGet(stripped.bytes.length);
                        data = stripped.bytes;
                    }
                    ZipEntry written = new ZipEntry(name);
                    written.setTime(entry.getTime());
                    copy.putNextEntry(written);
                    copy.write(data);
                    copy.closeEntry();
                }
            }
        }
    }

    /** A class that does not have the class file format's structure. */
    static final class ClassFormatException extends Exception {
        private static final long serialVersionUID = 1L;

        ClassFormatException(String message) {
            super(message);
        }
    }

    /**
     * The class's bytes without its tables, how many were taken out, how
     * many bytes of names only they used were blanked, and whether the
     * class's constant pool was kept whole (opaque) for an attribute not
     * known here.
     */
    record Stripped(byte[] bytes, int tables, int blankedBytes, boolean opaque) {}

    private static final int UTF8 = 1;

    /** What an attribute belongs to. */
    private enum Holder { CLASS, MEMBER, CODE, RECORD_COMPONENT }

    /** Attributes whose content names no Utf8 constant (it may name others). */
    private static final Set<String> WITHOUT_NAMES = Set.of(
            "ConstantValue", "Exceptions", "BootstrapMethods", "NestHost", "NestMembers",
            "PermittedSubclasses", "EnclosingMethod", "Deprecated", "Synthetic", "ModulePackages",
            "ModuleMainClass", "ModuleResolution", "SourceDebugExtension",
            "LineNumberTable", "StackMapTable");

    /**
     * The class file (JVMS chapter 4) without its local variable tables,
     * and with the constant pool's Utf8 entries that nothing else names
     * (the variables' names and types) made empty in place, so that no
     * constant's index moves; a module descriptor (isModuleInfo) also
     * without the hashes it records of other modules, which the changed
     * module files no longer match.
     */
    static Stripped strip(byte[] bytes, boolean isModuleInfo) throws ClassFormatException {
        return new Rewriter(bytes, isModuleInfo).run();
    }

    /**
     * Reads the constant pool, then copies the rest of the class to the
     * output except the tables, checking each structure's length against
     * what holds it and noting every Utf8 constant something names; the
     * pool is written last, in front.
     */
    private static final class Rewriter {
        private final byte[] in;
        private final boolean isModuleInfo;
        private int at;
        private byte[] out;
        private int size;
        /** Where each constant starts in the input; entry count is the pool's end. */
        private int[] entryOffset;
        private int[] utf8Length;  // -1 for other tags
        private boolean[] named;
        private boolean opaque;
        private int tables;

        Rewriter(byte[] in, boolean isModuleInfo) {
            this.in = in;
            this.isModuleInfo = isModuleInfo;
            this.out = new byte[in.length];
        }

        Stripped run() throws ClassFormatException {
            if (readU4() != 0xCAFEBABE) {
                throw new ClassFormatException("no class file magic number");
            }
            readU4();  // minor and major version: the structure read here is the same for all
            constantPool();
            copy(6);  // access flags, this class, super class
            copy(2 * u2());  // interfaces
            members();  // fields
            members();  // methods
            attributes(Holder.CLASS);
            if (at != in.length) {
                throw new ClassFormatException((in.length - at) + " bytes after the class's last attribute");
            }
            return assemble();
        }

        private void constantPool() throws ClassFormatException {
            int count = readU2();
            if (count == 0) {
                throw new ClassFormatException("constant pool count 0");
            }
            entryOffset = new int[count + 1];
            utf8Length = new int[count];
            named = new boolean[count];
            Arrays.fill(utf8Length, -1);
            for (int i = 1; i < count; i++) {
                entryOffset[i] = at;
                int tag = readU1();
                switch (tag) {
                    case UTF8 -> {
                        utf8Length[i] = readU2();
                        skip(utf8Length[i]);
                    }
                    case 3, 4 -> skip(4);  // Integer, Float
                    case 5, 6 -> {  // Long, Double: they take two entries
                        skip(8);
                        i++;
                        if (i >= count) {
                            throw new ClassFormatException("a long or double constant ends the constant pool");
                        }
                        entryOffset[i] = at;
                    }
                    case 7, 8, 16, 19, 20 -> name(readU2());  // Class, String, MethodType, Module, Package
                    case 12 -> {  // NameAndType
                        name(readU2());
                        name(readU2());
                    }
                    case 9, 10, 11, 17, 18 -> skip(4);  // member refs, Dynamic, InvokeDynamic
                    case 15 -> skip(3);  // MethodHandle
                    default -> throw new ClassFormatException("unknown constant pool tag " + tag + " at entry " + i);
                }
            }
            entryOffset[count] = at;
        }

        /** The class: its first ten bytes, the pool with the unnamed Utf8 entries empty, the rest. */
        private Stripped assemble() {
            int count = named.length;
            byte[] result = new byte[10 + (entryOffset[count] - entryOffset[1]) + size];
            System.arraycopy(in, 0, result, 0, 10);
            int length = 10;
            int blanked = 0;
            for (int i = 1; i < count; i++) {
                int from = entryOffset[i];
                int to = entryOffset[i + 1];
                if (utf8Length[i] > 0 && !named[i] && !opaque) {
                    result[length++] = UTF8;  // an empty Utf8 constant: its length is 0
                    result[length++] = 0;
                    result[length++] = 0;
                    blanked += utf8Length[i];
                } else {
                    System.arraycopy(in, from, result, length, to - from);
                    length += to - from;
                }
            }
            System.arraycopy(out, 0, result, length, size);
            length += size;
            return new Stripped(Arrays.copyOf(result, length), tables, blanked, opaque);
        }

        private void members() throws ClassFormatException {
            int count = u2();
            for (int i = 0; i < count; i++) {
                copy(2);  // access flags
                name(u2());
                name(u2());  // descriptor
                attributes(Holder.MEMBER);
            }
        }

        /** A count and that many attributes, of the holder; those dropped() are left out. */
        private void attributes(Holder holder) throws ClassFormatException {
            int countAt = size;
            int count = u2();
            int kept = 0;
            for (int i = 0; i < count; i++) {
                int nameIndex = readU2();
                int length = readU4();
                need(length);
                int end = at + length;
                String name = utf8(nameIndex);
                if (dropped(holder, name)) {
                    at = end;
                    continue;
                }
                kept++;
                name(nameIndex);
                writeU2(nameIndex);
                if (holder == Holder.MEMBER && name.equals("Code")) {
                    int lengthAt = size;
                    writeU4(0);  // the code attribute's new length, set below
                    code(end);
                    patchU4(lengthAt, size - lengthAt - 4);
                } else if (holder == Holder.CLASS && name.equals("Record")) {
                    writeU4(length);
                    record(end);
                } else {
                    writeU4(length);
                    int start = at;
                    copy(length);
                    namesIn(name, new Body(start, end));
                }
                if (at != end) {
                    throw new ClassFormatException("the " + name + " attribute's content does not fill its length");
                }
            }
            if (kept != count) {
                patchU2(countAt, kept);
            }
        }

        private boolean dropped(Holder holder, String name) {
            return switch (holder) {
                case CODE -> {
                    boolean table = name.equals("LocalVariableTable") || name.equals("LocalVariableTypeTable");
                    if (table) {
                        tables++;
                    }
                    yield table;
                }
                case CLASS -> isModuleInfo && name.equals("ModuleHashes");
                case MEMBER, RECORD_COMPONENT -> false;
            };
        }

        /** A Code attribute's content, which ends at end. */
        private void code(int end) throws ClassFormatException {
            copy(4);  // max stack, max locals
            int length = u4();
            if (length <= 0 || length >= 65536) {
                throw new ClassFormatException("code length " + Integer.toUnsignedString(length));
            }
            copy(length);  // instructions name no Utf8 constant
            copy(8 * u2());  // exception table
            attributes(Holder.CODE);
            if (at != end) {
                throw new ClassFormatException("a code attribute's content does not fill its length");
            }
        }

        /** A Record attribute's content: its components, each with attributes of its own. */
        private void record(int end) throws ClassFormatException {
            int count = u2();
            for (int i = 0; i < count; i++) {
                name(u2());
                name(u2());  // descriptor
                attributes(Holder.RECORD_COMPONENT);
            }
            if (at != end) {
                throw new ClassFormatException("a record attribute's content does not fill its length");
            }
        }

        /** Notes the Utf8 constants an attribute's content names; one not known here keeps them all. */
        private void namesIn(String attribute, Body body) throws ClassFormatException {
            switch (attribute) {
                case "SourceFile", "Signature" -> name(body.u2());
                case "ModuleTarget" -> nameOrNone(body.u2());  // the platform
                case "ModuleHashes" -> {
                    name(body.u2());  // the algorithm
                    body.skipToEnd();  // the hashes, of modules named by Module constants
                }
                case "InnerClasses" -> {
                    for (int n = body.u2(); n > 0; n--) {
                        body.skip(4);  // inner and outer class
                        nameOrNone(body.u2());
                        body.skip(2);  // flags
                    }
                }
                case "MethodParameters" -> {
                    for (int n = body.u1(); n > 0; n--) {
                        nameOrNone(body.u2());
                        body.skip(2);  // flags
                    }
                }
                case "RuntimeVisibleAnnotations", "RuntimeInvisibleAnnotations" -> annotations(body);
                case "RuntimeVisibleParameterAnnotations", "RuntimeInvisibleParameterAnnotations" -> {
                    for (int n = body.u1(); n > 0; n--) {
                        annotations(body);
                    }
                }
                case "AnnotationDefault" -> elementValue(body);
                case "Module" -> {
                    body.skip(4);  // the module, flags
                    nameOrNone(body.u2());  // version
                    for (int n = body.u2(); n > 0; n--) {  // requires
                        body.skip(4);
                        nameOrNone(body.u2());
                    }
                    body.skipToEnd();  // exports, opens, uses, provides name packages, modules and classes
                }
                default -> {
                    if (!WITHOUT_NAMES.contains(attribute)) {
                        opaque = true;
                    }
                    body.skipToEnd();
                }
            }
            body.end(attribute);
        }

        private void annotations(Body body) throws ClassFormatException {
            for (int n = body.u2(); n > 0; n--) {
                annotation(body);
            }
        }

        private void annotation(Body body) throws ClassFormatException {
            name(body.u2());  // type
            for (int n = body.u2(); n > 0; n--) {
                name(body.u2());  // element name
                elementValue(body);
            }
        }

        private void elementValue(Body body) throws ClassFormatException {
            int tag = body.u1();
            switch (tag) {
                case 'B', 'C', 'D', 'F', 'I', 'J', 'S', 'Z' -> body.skip(2);  // a number constant
                case 's', 'c' -> name(body.u2());  // a string, a class's descriptor
                case 'e' -> {
                    name(body.u2());  // the enum's type
                    name(body.u2());  // the constant's name
                }
                case '@' -> annotation(body);
                case '[' -> {
                    for (int n = body.u2(); n > 0; n--) {
                        elementValue(body);
                    }
                }
                default -> throw new ClassFormatException("unknown annotation element tag " + tag);
            }
        }

        /** An attribute's content as read a second time, for the constants it names. */
        private final class Body {
            private int p;
            private final int end;

            Body(int start, int end) {
                this.p = start;
                this.end = end;
            }

            private void need(int n) throws ClassFormatException {
                if (n > end - p) {
                    throw new ClassFormatException("an attribute's content ends inside one of its structures");
                }
            }

            int u1() throws ClassFormatException {
                need(1);
                return in[p++] & 0xff;
            }

            int u2() throws ClassFormatException {
                need(2);
                int v = ((in[p] & 0xff) << 8) | (in[p + 1] & 0xff);
                p += 2;
                return v;
            }

            void skip(int n) throws ClassFormatException {
                need(n);
                p += n;
            }

            void skipToEnd() {
                p = end;
            }

            void end(String attribute) throws ClassFormatException {
                if (p != end) {
                    throw new ClassFormatException("the " + attribute + " attribute has " + (end - p) + " bytes after its content");
                }
            }
        }

        /** The Utf8 constant at index, which must be one. */
        private String utf8(int index) throws ClassFormatException {
            checkUtf8(index);
            return new String(in, entryOffset[index] + 3, utf8Length[index], StandardCharsets.UTF_8);
        }

        private void checkUtf8(int index) throws ClassFormatException {
            if (index <= 0 || index >= utf8Length.length || utf8Length[index] < 0) {
                throw new ClassFormatException("constant " + index + " is named as a Utf8 constant but is none");
            }
        }

        /** Notes that something names the constant at index (of any tag but Utf8's, it is kept anyway). */
        private int name(int index) throws ClassFormatException {
            if (index <= 0 || index >= named.length) {
                throw new ClassFormatException("constant index " + index + " outside the pool of " + named.length);
            }
            named[index] = true;
            return index;
        }

        private void nameOrNone(int index) throws ClassFormatException {
            if (index != 0) {
                name(index);
            }
        }

        // Reading: every read checks that the bytes are there.
        private void need(int length) throws ClassFormatException {
            if (length < 0 || length > in.length - at) {
                throw new ClassFormatException("truncated: " + Integer.toUnsignedString(length)
                        + " bytes needed at offset " + at + " of " + in.length);
            }
        }

        private void skip(int length) throws ClassFormatException {
            need(length);
            at += length;
        }

        private int readU1() throws ClassFormatException {
            need(1);
            return in[at++] & 0xff;
        }

        private int readU2() throws ClassFormatException {
            need(2);
            int v = ((in[at] & 0xff) << 8) | (in[at + 1] & 0xff);
            at += 2;
            return v;
        }

        private int readU4() throws ClassFormatException {
            need(4);
            int v = ((in[at] & 0xff) << 24) | ((in[at + 1] & 0xff) << 16) | ((in[at + 2] & 0xff) << 8) | (in[at + 3] & 0xff);
            at += 4;
            return v;
        }

        // Reading and copying to the output.
        private int u2() throws ClassFormatException {
            int v = readU2();
            writeU2(v);
            return v;
        }

        private int u4() throws ClassFormatException {
            int v = readU4();
            writeU4(v);
            return v;
        }

        private void copy(int length) throws ClassFormatException {
            need(length);
            if (size + length > out.length) {
                out = Arrays.copyOf(out, Math.max(size + length, out.length * 2));
            }
            System.arraycopy(in, at, out, size, length);
            size += length;
            at += length;
        }

        // Writing, into a buffer that grows as needed.
        private void write(int v) {
            if (size == out.length) {
                out = Arrays.copyOf(out, Math.max(64, out.length * 2));
            }
            out[size++] = (byte) v;
        }

        private void writeU2(int v) {
            write(v >>> 8);
            write(v);
        }

        private void writeU4(int v) {
            writeU2(v >>> 16);
            writeU2(v & 0xffff);
        }

        private void patchU2(int offset, int v) {
            out[offset] = (byte) (v >>> 8);
            out[offset + 1] = (byte) v;
        }

        private void patchU4(int offset, int v) {
            patchU2(offset, v >>> 16);
            patchU2(offset + 2, v & 0xffff);
        }
    }
}
