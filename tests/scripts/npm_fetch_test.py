"""scripts/npm-fetch with a fake npm on PATH (no network): a tarball is fetched once and then
served from the cache without npm; a wrong checksum is refused, whether npm fetched the tarball
or the cache held it; without npm, or when npm fails, it exits 3 naming the package and npm."""
import hashlib
import os
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NPM_FETCH = os.path.join(ROOT, 'scripts', 'npm-fetch')
SPEC = '@example/pkg@1.2.3'
TARBALL = 'example-pkg-1.2.3.tgz'
CONTENT = b'a tarball standing in for the real one\n'
GOOD = hashlib.sha256(CONTENT).hexdigest()
BAD = hashlib.sha256(b'something else').hexdigest()

# npm pack SPEC in the current folder, as npm does: writes the tarball, prints its name; logs its
# arguments so the test sees whether it ran. FAKE_NPM_FAIL makes it fail as npm does offline.
FAKE_NPM = r'''#!/bin/sh
echo "$@" >> "$FAKE_NPM_LOG"
if [ -n "$FAKE_NPM_FAIL" ]; then echo "npm ERR! code ENOTFOUND" >&2; exit 1; fi
[ "$1" = pack ] || exit 2
printf 'a tarball standing in for the real one\n' > example-pkg-1.2.3.tgz
echo example-pkg-1.2.3.tgz
'''


class NpmFetchTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        self.bin = os.path.join(self.work.name, 'bin')
        os.mkdir(self.bin)
        self.log = os.path.join(self.work.name, 'npm.log')
        self.cache = os.path.join(self.work.name, 'cache')
        self.cached = os.path.join(self.cache, 'tarvelo-npm', TARBALL)

    def install_fake_npm(self):
        path = os.path.join(self.bin, 'npm')
        with open(path, 'w') as f:
            f.write(FAKE_NPM)
        os.chmod(path, 0o755)

    def npm_runs(self):
        if not os.path.exists(self.log):
            return 0
        with open(self.log) as f:
            return len(f.readlines())

    def fetch(self, sha256, **env):
        # PATH: the fake npm, and only the tools the script uses (no real npm).
        tools = os.path.join(self.work.name, 'tools')
        if not os.path.isdir(tools):
            os.mkdir(tools)
            for tool in ('bash', 'sha256sum', 'cut', 'mktemp', 'rm', 'mkdir', 'mv', 'sed', 'dirname'):
                os.symlink(f'/usr/bin/{tool}' if os.path.exists(f'/usr/bin/{tool}') else f'/bin/{tool}',
                           os.path.join(tools, tool))
        environment = dict(PATH=f'{self.bin}:{tools}', XDG_CACHE_HOME=self.cache,
                           HOME=self.work.name, FAKE_NPM_LOG=self.log, **env)
        return subprocess.run(['/bin/bash', NPM_FETCH, SPEC, sha256], capture_output=True,
                              text=True, env=environment, cwd=self.work.name)

    def test_fetches_once_then_serves_from_cache(self):
        self.install_fake_npm()
        first = self.fetch(GOOD)
        self.assertEqual((first.returncode, first.stdout.strip()), (0, self.cached), first.stderr)
        with open(self.cached, 'rb') as f:
            self.assertEqual(f.read(), CONTENT)
        os.remove(os.path.join(self.bin, 'npm'))  # offline and no npm: the cache alone serves
        second = self.fetch(GOOD)
        self.assertEqual((second.returncode, second.stdout.strip()), (0, self.cached), second.stderr)
        self.assertEqual(self.npm_runs(), 1)

    def test_wrong_checksum_refused(self):
        self.install_fake_npm()
        fetched = self.fetch(BAD)
        self.assertEqual(fetched.returncode, 1)
        self.assertIn('refused', fetched.stderr)
        self.assertEqual(fetched.stdout, '')
        self.assertFalse(os.path.exists(self.cached), 'a refused tarball must not be cached')
        # a cached tarball that has changed since is refused too, and not fetched over
        os.makedirs(os.path.dirname(self.cached))
        with open(self.cached, 'wb') as f:
            f.write(b'tampered')
        cached = self.fetch(GOOD)
        self.assertEqual((cached.returncode, cached.stdout), (1, ''))
        self.assertIn(self.cached, cached.stderr)
        self.assertEqual(self.npm_runs(), 1)

    def test_cannot_fetch(self):
        cases = [('no npm', {}, 'npm is missing'),
                 ('npm offline', {'FAKE_NPM_FAIL': '1'}, 'npm could not fetch')]
        for name, env, message in cases:
            with self.subTest(name):
                if env:
                    self.install_fake_npm()
                fetched = self.fetch(GOOD, **env)
                self.assertEqual((fetched.returncode, fetched.stdout), (3, ''))
                self.assertIn(message, fetched.stderr)
                self.assertIn(SPEC, fetched.stderr)
                self.assertIn(f'npm pack {SPEC}', fetched.stderr)
                self.assertFalse(os.path.exists(self.cached))

    def test_usage(self):
        for args in ([SPEC], ['pkg-without-version', GOOD], [SPEC, 'not-a-checksum']):
            with self.subTest(args):
                run = subprocess.run([NPM_FETCH, *args], capture_output=True, text=True)
                self.assertEqual(run.returncode, 2)
                self.assertIn('usage', run.stderr)


if __name__ == '__main__':
    unittest.main()
