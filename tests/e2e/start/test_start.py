"""The start sequence as a user meets it: the real launcher from a bundle copy
in Xvfb, the publisher served by nginx (or nothing, or a server that stalls)
on the compiled-in address inside a private network namespace, and a
stand-in runtime that records how it was started.

Each class is one CTest test (see CMakeLists.txt); see dezez_e2e/start_case.py for the
command line.
"""
import os
import threading

from dezez_e2e import start_case as sc
from dezez_e2e.start_case import StartCase, ph, xh

PACKAGE_SIZE = 200_000


def publish(site, name, seed):
    site.publish(name, ph.package_bytes(seed, PACKAGE_SIZE))


class Provisioning(StartCase):
    def test_fresh_then_again_then_a_new_version(self):
        ns = self.namespace()
        site = self.site()
        publish(site, 'client-1.jar', 'one')
        web = self.nginx(ns, site)
        home = self.folder('home')
        user = os.path.join(home, 'Dezez')
        pkg1 = os.path.join(user, 'client-1.jar')

        # A fresh per-user folder: version file, package and signature.
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'client', pkg1, 'fresh start')
        self.assertEqual([(m, p, s) for m, p, s in web.requests()],
                         [('GET', '/public/verzija1.txt', 200), ('GET', '/public/verzija1.txt.minisig', 200),
                          ('GET', '/public/client-1.jar', 200), ('GET', '/public/client-1.jar.minisig', 200)])
        first = ph.files_in(user)
        self.assertEqual(first, site.landed('client-1.jar', 'client-1.jar.minisig'))

        # Again: only the version file and its signature are asked for.
        web.clear_log()
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'client', pkg1, 'second start')
        self.assertEqual([p for _, p, _ in web.requests()], ['/public/verzija1.txt', '/public/verzija1.txt.minisig'])
        self.assertEqual(ph.files_in(user), first)

        # A new version: its package is fetched and launched, the old one stays.
        publish(site, 'client-2.jar', 'two')
        web.clear_log()
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'client', os.path.join(user, 'client-2.jar'), 'new version')
        self.assertEqual([p for _, p, _ in web.requests()],
                         ['/public/verzija1.txt', '/public/verzija1.txt.minisig', '/public/client-2.jar', '/public/client-2.jar.minisig'])
        now = ph.files_in(user)
        for name in ('client-1.jar', 'client-1.jar.minisig'):
            self.assertEqual(now.get(name), first[name], f'{name} of the earlier version')
        for name, data in site.landed('client-2.jar', 'client-2.jar.minisig').items():
            self.assertEqual(now.get(name), data, name)
        self.assertEqual(ph.part_files(user), [])


class NoServer(StartCase):
    def test_network_message_with_and_without_earlier_files(self):
        ns = self.namespace()  # nothing listens in here
        site = self.site()
        publish(site, 'client-1.jar', 'one')
        fresh = self.folder('fresh')
        earlier = self.folder('earlier')
        earlier_files = site.landed('client-1.jar', 'client-1.jar.minisig')
        ph.copy_tree_files(earlier_files, os.path.join(earlier, 'Dezez'))

        runs = []
        for home, key in ((fresh, 'Return'), (earlier, 'Escape')):
            record = self.record_path()
            runs.append((home, key, record, self.start(ns, home, record)))
        results = {}

        def finish(home, key, record, run):
            results[home] = self.outcome(run, record, key)

        threads = [threading.Thread(target=finish, args=r) for r in runs]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assert_outcome(results[fresh], 'network message', what='fresh per-user folder, Return')
        self.assertNotIn('forms.dat', ph.files_in(os.path.join(fresh, 'Dezez')) or {})
        self.assert_outcome(results[earlier], 'network message', what='files of an earlier run, Escape')
        self.assertEqual(ph.files_in(os.path.join(earlier, 'Dezez')), earlier_files)


class TamperedPackage(StartCase):
    def test_failure_deletes_the_pair_and_the_next_start_refetches(self):
        ns = self.namespace()
        site = self.site()
        publish(site, 'client-1.jar', 'one')
        ph.flip_first_byte(site.path('client-1.jar'))
        web = self.nginx(ns, site)
        home = self.folder('home')
        user = os.path.join(home, 'Dezez')

        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'launch failure', what='tampered package')
        self.assertEqual([p for _, p, _ in web.requests()],
                         ['/public/verzija1.txt', '/public/verzija1.txt.minisig', '/public/client-1.jar', '/public/client-1.jar.minisig'])
        self.assertEqual(ph.files_in(user), site.landed(), 'package and signature deleted, version file kept')

        publish(site, 'client-1.jar', 'one')  # the publisher fixes it
        web.clear_log()
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'client', os.path.join(user, 'client-1.jar'), 'after the fix')
        self.assertEqual([p for _, p, _ in web.requests()],
                         ['/public/verzija1.txt', '/public/verzija1.txt.minisig', '/public/client-1.jar', '/public/client-1.jar.minisig'])
        self.assertEqual(ph.files_in(user)['client-1.jar'], site.read('client-1.jar'))


class VerifiedPackage(StartCase):
    def test_a_verified_package_is_remembered_and_one_changed_in_place_is_refused(self):
        ns = self.namespace()
        site = self.site()
        publish(site, 'client-1.jar', 'one')
        web = self.nginx(ns, site)
        home = self.folder('home')
        user = os.path.join(home, 'Dezez')
        package = os.path.join(user, 'client-1.jar')
        remembered = os.path.join(user, ph.VERIFIED_RECORD)

        def run(kind, what):
            record = self.record_path()
            self.assert_outcome(self.outcome(self.start(ns, home, record), record),
                                kind, package if kind == 'client' else None, what)

        run('client', 'first start')
        with open(remembered, 'rb') as f:
            first = f.read()
        self.assertIn(b'client-1.jar', first)
        run('client', 'second start')
        with open(remembered, 'rb') as f:
            self.assertEqual(f.read(), first, 'the second start found the package as it was verified')

        # One byte changed where it is: same file, same size.
        size = os.path.getsize(package)
        ph.flip_first_byte(package)
        self.assertEqual(os.path.getsize(package), size)
        web.clear_log()
        run('launch failure', 'package changed in place after it was verified')
        self.assertEqual([p for _, p, _ in web.requests()], ['/public/verzija1.txt', '/public/verzija1.txt.minisig'])
        self.assertEqual(sorted(os.listdir(user)), ['forms.dat', 'forms.dat.minisig', 'forms.lock', 'forms.timestamp'],
                         'package, signature and record deleted')

        web.clear_log()
        run('client', 'the next start fetches it again')
        self.assertEqual([p for _, p, _ in web.requests()],
                         ['/public/verzija1.txt', '/public/verzija1.txt.minisig', '/public/client-1.jar',
                          '/public/client-1.jar.minisig'])
        self.assertEqual(ph.files_in(user)['client-1.jar'], site.read('client-1.jar'))


class UnwritableHome(StartCase):
    def test_without_a_per_user_folder_nothing_is_fetched_or_written_into_the_bundle(self):
        ns = self.namespace()
        site = self.site()
        publish(site, 'client-1.jar', 'one')
        web = self.nginx(ns, site)
        home = self.folder('home')  # root's, 0755: the unprivileged user cannot make Dezez in it
        contents = self.bundle.contents
        os.chown(contents, ph.UNPRIVILEGED_UID, ph.UNPRIVILEGED_UID)  # the bundle itself is writable
        records = self.folder('records')
        os.chmod(records, 0o777)
        bundle_before = self.bundle_files()

        # Bare names would resolve in Contents/: the launcher does not go on.
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record, unprivileged=True), record)
        self.assert_outcome(o, 'network message', what='per-user folder not creatable')
        self.assertEqual(os.listdir(home), [])
        self.assertEqual(web.requests(), [])
        self.assertEqual(self.bundle_files(), bundle_before)

        # HOME/Dezez a file: the same, and the file is left as it was.
        with open(os.path.join(home, 'Dezez'), 'wb') as f:
            f.write(b'a file in the way')
        record = self.record_path()
        o = self.outcome(self.start(ns, home, record), record)
        self.assert_outcome(o, 'network message', what='a file where the per-user folder should be')
        self.assertEqual(web.requests(), [])
        self.assertEqual(self.bundle_files(), bundle_before)
        with open(os.path.join(home, 'Dezez'), 'rb') as f:
            self.assertEqual(f.read(), b'a file in the way')

    def bundle_files(self):
        out = {}
        for folder, _, names in os.walk(self.bundle.root):
            for n in names:
                p = os.path.join(folder, n)
                with open(p, 'rb') as f:
                    out[p] = f.read()
        return out


class StalledSplash(StartCase):
    def test_splash_is_painted_while_stage_one_waits(self):
        ns = self.namespace()

        def stall(server, conn, path):
            server.release.wait(sc.SHOW_TIMEOUT_S * 4)  # then the connection closes

        server = self._enter(ph.ScriptedServer(ns, self.host, self.port, stall))
        picture = xh.read_png(self.options.splash)
        home = self.folder('home')
        record = self.record_path()
        run = self.start(ns, home, record)

        self.assertTrue(xh.wait_until(lambda: server.paths, sc.SHOW_TIMEOUT_S), 'no request arrived')
        look = self.wait_for_splash(run, picture, 'start-stalled-splash')
        self.assertTrue(look.ok, f'splash while stalled: {look}')
        self.assertTrue(run.running())
        self.assertEqual(server.paths, ['/public/verzija1.txt'])

        server.release.set()  # the server gives up: connection closed, nothing sent
        o = self.outcome(run, record)
        self.assert_outcome(o, 'network message', what='after the stalled server closed')
        self.assertEqual(ph.files_in(os.path.join(home, 'Dezez')), {ph.START_LOCK: b''})


class TwoAtOnce(StartCase):
    def test_double_click_done_twice(self):
        ns = self.namespace()
        site = self.site()
        publish(site, 'client-1.jar', 'one')
        self.nginx(ns, site)
        home = self.folder('home')
        user = os.path.join(home, 'Dezez')
        records = [self.record_path() for _ in range(2)]
        runs = [(rec, self.start(ns, home, rec)) for rec in records]
        outcomes = [None, None]

        def finish(i):
            outcomes[i] = self.outcome(runs[i][1], runs[i][0])

        threads = [threading.Thread(target=finish, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for i, o in enumerate(outcomes):
            self.assert_outcome(o, 'client', os.path.join(user, 'client-1.jar'), f'launcher {i + 1}')
        self.assertEqual(ph.files_in(user), site.landed('client-1.jar', 'client-1.jar.minisig'))


if __name__ == '__main__':
    sc.main()
