"""A Debian root of a newer suite than the machine's (its JDK's binaries need
that suite's C library), with a runtime linked in it from that JDK by
bundle/link-runtime, as the build links the bundle's. Made by
tests/runtime/make-debian-root at the first use and kept in the user's cache
folder (~/.cache/dezez/debian-root), keyed by what makes them: the suite,
the packages and the script for the root; link-runtime, the client jar, the
modules, the locales, the baked options and the client URL for the runtime.
"""
import fcntl
import hashlib
import os
import shutil
import subprocess
import time

from dezez_e2e import publisher as ph

JDK25_SUITE = 'trixie'
JDK25 = '/usr/lib/jvm/java-25-openjdk-amd64'
# The JDK, the launcher's libraries (the ones ldd names for it, by their
# names in that suite), the libraries the runtime's window toolkit loads
# (those of the JDK's desktop package without its GTK look), a font, and
# what link-runtime runs: an X server for its recording and strip.
JDK25_PACKAGES = ('openjdk-25-jdk-headless',
                  'libsodium23', 'libpng16-16t64', 'libx11-6', 'libxinerama1', 'libxfixes3', 'libxcursor1',
                  'libxft2', 'libxrender1', 'libfontconfig1',
                  'libxext6', 'libxi6', 'libxtst6', 'libxrandr2', 'libfreetype6', 'libharfbuzz0b', 'libasound2t64',
                  'libgif7', 'libjpeg62-turbo', 'fonts-dejavu-core',
                  'xvfb', 'xauth', 'binutils')
ROOT_TIMEOUT_S = 3600
LINK_TIMEOUT_S = 900


def cache_folder():
    return os.path.join(os.environ.get('XDG_CACHE_HOME') or os.path.expanduser('~/.cache'), 'dezez', 'debian-root')


def digest(*parts):
    key = hashlib.sha256()
    for part in parts:
        key.update((part if isinstance(part, bytes) else part.encode()) + b'\0')
    return key.hexdigest()[:16]


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


def in_root(root, argv, binds=()):
    """argv (paths as seen inside) run in root, with /proc, /dev, a fresh
    /tmp and each folder of binds at its own path, in a network namespace of
    its own: an X server started in there takes a display that none outside
    has (X clients try the abstract socket of the display's number first)."""
    script = ['ip link set lo up', f'mount -t proc proc "{root}/proc"', f'mount --rbind /dev "{root}/dev"',
              f'mount -t tmpfs tmpfs "{root}/tmp"']
    for path in binds:
        script += [f'mkdir -p "{root}{path}"', f'mount --bind "{path}" "{root}{path}"']
    return ['unshare', '--net', '--mount', '--propagation', 'private', '--', 'sh', '-c',
            ' && '.join(script) + ' && exec chroot "$0" "$@"', root, *argv]


def mount_setup(root, folder):
    """The shell commands that make root ready for a namespace's programs
    (ph.Namespace's mount_setup): /proc, /dev, a fresh /tmp, folder at its
    own path and the X servers' sockets."""
    return ' && '.join([f'mount -t proc proc "{root}/proc"', f'mount --rbind /dev "{root}/dev"',
                        f'mount -t tmpfs tmpfs "{root}/tmp"',
                        f'mkdir -p "{root}{folder}" "{root}/tmp/.X11-unix"',
                        f'mount --bind "{folder}" "{root}{folder}"',
                        f'mount --bind /tmp/.X11-unix "{root}/tmp/.X11-unix"'])


def made_once(folder, make):
    """folder, made by make(staging) under a lock unless a complete one is there."""
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    with open(folder + '.lock', 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(folder, '.complete')):
            shutil.rmtree(folder, ignore_errors=True)
            make(folder)
            open(os.path.join(folder, '.complete'), 'w').close()
    return folder


class LinkedRoot:
    """The cached root of suite with packages and the runtime linked in it
    from the root's JDK (jdk, its path inside); made at the first use.

    link: the arguments the build passes link-runtime: its path, the client
    jar it records the runtime's archive with, the module list, the locales
    and the baked options (each '' for none), the publisher host.

    unpacked: packages of the suite whose files are unpacked into the root
    after it is made, without their scripts and Depends (a desktop
    application's, whose first alternative is a desktop Java runtime that a
    root made without a system manager cannot configure). The root's own apt
    downloads them, from the archive it was made from."""

    def __init__(self, suite, packages, make_root, jdk, link_runtime, client_jar, modules, locales, jre_options,
                 publisher, unpacked=()):
        self.suite, self.packages, self.make_root, self.jdk = suite, tuple(packages), make_root, jdk
        self.unpacked = tuple(unpacked)
        self.link_runtime, self.client_jar, self.modules = link_runtime, client_jar, modules
        self.locales, self.jre_options, self.publisher = locales or '', jre_options or '', publisher

    def make(self):
        key = digest(self.suite, ' '.join(self.packages), read_bytes(self.make_root),
                     *((' '.join(self.unpacked),) if self.unpacked else ()))
        self.folder = os.path.join(cache_folder(), f'{self.suite}-{key}')
        started = time.monotonic()

        def debootstrap(folder):
            r = subprocess.run([self.make_root, os.path.join(folder, 'root'), self.suite, *self.packages],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=ROOT_TIMEOUT_S)
            if r.returncode != 0:
                raise AssertionError(f'the {self.suite} root could not be made: {r.stderr.strip()}')
            if self.unpacked:
                self.unpack(os.path.join(folder, 'root'))

        made_once(self.folder, debootstrap)
        self.root = os.path.join(self.folder, 'root')
        self.jre = self.link()
        self.root_seconds = time.monotonic() - started
        return self

    def unpack(self, root):
        work = '/var/tmp/dezez-unpack'
        os.makedirs(root + work)
        # In the root, with the machine's network (apt's download), and its
        # mounts its own.
        script = ' && '.join([f'mount -t proc proc "{root}/proc"', f'mount --rbind /dev "{root}/dev"',
                              f'mount -t tmpfs tmpfs "{root}/tmp"',
                              f'cd "{root}{work}"',
                              f'chroot "{root}" sh -c \'cd {work} && apt-get download "$@"\' sh ' +
                              ' '.join(self.unpacked)])
        r = subprocess.run(['unshare', '--mount', '--propagation', 'private', '--', 'sh', '-c', script],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=ROOT_TIMEOUT_S)
        if r.returncode != 0:
            raise AssertionError(f'{self.unpacked} could not be downloaded in the {self.suite} root: {r.stderr.strip()}')
        for deb in sorted(os.listdir(root + work)):
            r = subprocess.run(['dpkg-deb', '-x', os.path.join(root + work, deb), root], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True)
            if r.returncode != 0:
                raise AssertionError(f'{deb} could not be unpacked: {r.stderr.strip()}')
        shutil.rmtree(root + work)

    def link(self):
        """The runtime linked from the root's JDK by link-runtime, as the
        build links the bundle's: its folder inside the root."""
        jar = read_bytes(self.client_jar)
        url = ph.client_url(self.publisher)
        # link-runtime and the programs it runs from its own folder.
        scripts = [self.link_runtime,
                   os.path.join(os.path.dirname(self.link_runtime), 'StripLocalVariableTables.java')]
        key = digest(*(read_bytes(p) for p in scripts), jar, self.modules, self.locales, self.jre_options, url)
        inside = f'/opt/dezez-jre-{key}'

        def link(folder):
            work = os.path.join(self.root, 'var', 'tmp', f'dezez-link-{key}')
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            try:
                for script in scripts:
                    shutil.copy2(script, os.path.join(work, os.path.basename(script)))
                shutil.copy2(self.client_jar, os.path.join(work, 'client.jar'))
                w = work[len(self.root):]
                r = subprocess.run(in_root(self.root, [
                    f'{w}/link-runtime', f'{inside}/jre', f'{self.jdk}/bin/jlink', self.modules,
                    self.locales, self.jre_options, f'{w}/client.jar', url, f'{w}/classes.list',
                    'sun/awt/X11/XFramePeer', 'javax/swing/RepaintManager$PaintManager']),
                    stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LINK_TIMEOUT_S)
                if r.returncode != 0:
                    raise AssertionError(f'link-runtime in the {self.suite} root failed: {r.stdout}{r.stderr}')
            finally:
                shutil.rmtree(work, ignore_errors=True)

        made_once(self.root + inside, link)
        return f'{inside}/jre'
