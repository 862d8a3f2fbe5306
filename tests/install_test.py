#!/usr/bin/env python3
"""Every install and its uninstall, into folders of the test's own (a prefix, a staging
folder, a HOME, and a system root with a dpkg database of its own holding a stand-in for
libmlt-data): each install puts its files in place, a second install changes nothing, and
the uninstall leaves every folder exactly as it was, the files of others in them included;
a user's install writes nothing outside the user's folders; MLT's list of scaled parameters
is set aside the way dpkg keeps track of, so that dpkg finds its package's files as shipped
and an update of the package keeps the filter's entry."""
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE, BUILD = sys.argv[1], sys.argv[2]
SCRIPTS = os.path.join(SOURCE, "scripts")
SCALE = "usr/share/mlt-7/frei0r/resolution_scale.yml"
MLT_LIST = "IIRblur:\n  0: 1.7\n"
ENTRY = "# shadowfx: Distance and Blur, in pixels, follow a scaled preview\nshadowfx:\n  2: 1.0\n  3: 1.0\n"
HAVE_DPKG = all(shutil.which(t) for t in ("dpkg", "dpkg-deb", "dpkg-divert"))


def snapshot(top, leave_out=()):
    """Every folder and file under top, with each file's mode and bytes."""
    seen = {}
    for folder, dirs, files in os.walk(top):
        rel = os.path.relpath(folder, top)
        if any(rel == x or rel.startswith(x + "/") for x in leave_out):
            dirs[:] = []
            continue
        seen[rel] = "folder"
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                seen[os.path.join(rel, name)] = (stat.S_IMODE(os.lstat(path).st_mode), hashlib.sha256(f.read()).hexdigest())
    return seen


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def read(path):
    with open(path) as f:
        return f.read()


class Folders(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="shadowfx_install_")
        self.home = os.path.join(self.temp, "home")
        os.makedirs(self.home)
        # The folders the tools read from the environment, all under the test's HOME.
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "GIMP2_", "DESTDIR"))}
        self.env["HOME"] = self.home

    def tearDown(self):
        shutil.rmtree(self.temp, ignore_errors=True)

    def run_script(self, *argv, env=None):
        r = subprocess.run(list(argv), env=dict(self.env, **(env or {})), capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    def others(self, top, files):
        """Files of other programs, where the installs write too."""
        for rel in files:
            write(os.path.join(top, rel), "another program's " + rel + "\n")


class ProgramInstall(Folders):
    INSTALLED = ["bin/shadowfx", "lib/shadowfx/LMX_Drop_Shadow.so", "lib/shadowfx/shadowfx-preview.so",
                 "share/man/man1/shadowfx.1", "share/bash-completion/completions/shadowfx"]

    def install(self, prefix, env=None):
        return self.run_script(os.path.join(SCRIPTS, "install-program.sh"), BUILD, prefix, env=env)

    def uninstall(self, prefix, env=None):
        return self.run_script(os.path.join(SCRIPTS, "install-program.sh"), "--uninstall", prefix, env=env)

    def test_into_a_prefix_others_use_and_back(self):
        prefix = os.path.join(self.temp, "prefix")
        self.others(prefix, ["bin/other", "share/man/man1/other.1", "lib/other/other.so",
                             "share/bash-completion/completions/other"])
        before = snapshot(self.temp)
        for _ in range(2):
            self.install(prefix)
        for rel in self.INSTALLED:
            self.assertTrue(os.path.isfile(os.path.join(prefix, rel)), rel)
        self.assertTrue(os.access(os.path.join(prefix, "bin/shadowfx"), os.X_OK))
        self.uninstall(prefix)
        self.assertEqual(snapshot(self.temp), before)

    def test_a_prefix_the_install_made_goes_with_it(self):
        prefix = os.path.join(self.temp, "new", "prefix")
        before = snapshot(self.temp)
        self.install(prefix)
        self.uninstall(prefix)
        self.assertEqual(snapshot(self.temp), before)

    def test_staged_below_destdir(self):
        new_stage = os.path.join(self.temp, "new-stage")
        self.install("/usr/local", env={"DESTDIR": new_stage})
        self.assertTrue(os.path.isfile(os.path.join(new_stage, "usr/local/bin/shadowfx")))
        shutil.rmtree(new_stage)
        stage = os.path.join(self.temp, "stage")
        self.others(stage, ["usr/local/bin/other"])
        before = snapshot(self.temp)
        self.install("/usr/local", env={"DESTDIR": stage})
        for rel in self.INSTALLED:
            self.assertTrue(os.path.isfile(os.path.join(stage, "usr/local", rel)), rel)
        # Recorded as installed, without the staging folder.
        record = read(os.path.join(stage, "usr/local/lib/shadowfx/installed.txt"))
        self.assertIn("file /usr/local/bin/shadowfx\n", record)
        self.assertNotIn(stage, record)
        self.uninstall("/usr/local", env={"DESTDIR": stage})
        self.assertEqual(snapshot(self.temp), before)

    def test_the_uninstall_removes_nothing_outside_the_prefix_whatever_the_record_says(self):
        prefix = os.path.join(self.temp, "prefix")
        self.install(prefix)
        outside = os.path.join(self.temp, "outside.txt")
        write(outside, "kept\n")
        with open(os.path.join(prefix, "lib/shadowfx/installed.txt"), "a") as f:
            f.write("file %s\nfile %s/../outside.txt\nfolder %s\n" % (outside, prefix, self.temp))
        self.uninstall(prefix)
        self.assertEqual(read(outside), "kept\n")
        self.assertFalse(os.path.exists(os.path.join(prefix, "bin/shadowfx")))

    def test_uninstalling_what_was_never_installed_says_so(self):
        r = subprocess.run([os.path.join(SCRIPTS, "install-program.sh"), "--uninstall", self.temp], env=self.env,
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("no install of shadowfx recorded", r.stderr)


@unittest.skipUnless(os.path.isfile(os.path.join(BUILD, "gimp/shadowfx-gimp")), "the GIMP plug-in is not built")
class GimpInstall(Folders):
    def test_into_the_users_plug_ins_folder_and_back(self):
        gimp = os.path.join(self.home, ".config/GIMP/2.10")
        self.others(gimp, ["plug-ins/other/other", "pluginrc"])
        before = snapshot(self.temp)
        for _ in range(2):
            self.run_script(os.path.join(SCRIPTS, "install-gimp.sh"), BUILD)
        folder = os.path.join(gimp, "plug-ins/shadowfx-gimp")
        for rel in ["shadowfx-gimp", "LMX_Drop_Shadow.so", "help/en/index.html"]:
            self.assertTrue(os.path.isfile(os.path.join(folder, rel)), rel)
        self.run_script(os.path.join(SCRIPTS, "install-gimp.sh"), "--uninstall")
        self.assertEqual(snapshot(self.temp), before)

    def test_a_gimp_folder_never_made_goes_with_it(self):
        before = snapshot(self.temp)
        self.run_script(os.path.join(SCRIPTS, "install-gimp.sh"), BUILD)
        self.run_script(os.path.join(SCRIPTS, "install-gimp.sh"), "--uninstall")
        self.assertEqual(snapshot(self.temp), before)


@unittest.skipUnless(os.path.isfile(os.path.join(BUILD, "frei0r/shadowfx.so")), "the frei0r filter is not built")
class Frei0rInstall(Folders):
    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.temp, "root")
        self.others(self.home, [".frei0r-1/lib/other.so", ".local/share/kdenlive/effects/other.xml"])
        self.others(self.root, ["usr/share/shotcut/qml/filters/other/meta.qml"])
        if HAVE_DPKG:
            for rel in ["var/lib/dpkg/status", "var/lib/dpkg/available"]:
                write(os.path.join(self.root, rel), "")
            os.makedirs(os.path.join(self.root, "var/lib/dpkg/info"))
            os.makedirs(os.path.join(self.root, "var/lib/dpkg/updates"))
            self.package("1", MLT_LIST)
        else:
            write(os.path.join(self.root, SCALE), MLT_LIST)

    def package(self, version, scale):
        """A stand-in for libmlt-data that ships MLT's list, installed into the root's dpkg."""
        pkg = os.path.join(self.temp, "pkg")
        shutil.rmtree(pkg, ignore_errors=True)
        write(os.path.join(pkg, SCALE), scale)
        write(os.path.join(pkg, "DEBIAN/control"), "Package: mlt-data-stand-in\nVersion: %s\nArchitecture: all\n"
              "Maintainer: test <test@localhost>\nDescription: MLT's list of scaled parameters\n" % version)
        write(os.path.join(pkg, "DEBIAN/md5sums"),
              "%s  %s\n" % (hashlib.md5(scale.encode()).hexdigest(), SCALE))
        deb = os.path.join(self.temp, "mlt-data.deb")
        subprocess.run(["dpkg-deb", "-b", pkg, deb], check=True, capture_output=True)
        shutil.rmtree(pkg)
        subprocess.run(["dpkg", "--root=" + self.root, "--force-not-root", "--force-bad-path",
                        "--log=" + os.path.join(self.temp, "dpkg.log"), "-i", deb], check=True, capture_output=True)
        os.remove(deb)

    def verify(self):
        """dpkg's check of the stand-in's files against what it shipped: empty when they are."""
        r = subprocess.run(["dpkg", "--root=" + self.root, "-V", "mlt-data-stand-in"], capture_output=True, text=True)
        return r.stdout + r.stderr

    def diversions(self):
        return subprocess.run(["dpkg-divert", "--root", self.root, "--list"], capture_output=True,
                              text=True).stdout

    def install(self, *more):
        return self.run_script(os.path.join(SCRIPTS, "install-frei0r.sh"), BUILD, "--root", self.root, *more)

    def uninstall(self):
        return self.run_script(os.path.join(SCRIPTS, "install-frei0r.sh"), "--uninstall", "--root", self.root)

    def system_snapshot(self):
        # dpkg's own records change as it takes a diversion and gives it back.
        return snapshot(self.root, leave_out=["var/lib/dpkg"])

    def test_a_users_install_stays_in_the_users_folders(self):
        home, system = snapshot(self.home), self.system_snapshot()
        r = self.install()
        self.assertIn("make install-frei0r SYSTEM=1", r.stdout)
        self.assertEqual(self.system_snapshot(), system)
        lib = os.path.join(self.home, ".frei0r-1/lib")
        # The frei0r folder holds the filter's link alone; the module lies beside the filter.
        self.assertEqual(sorted(os.listdir(lib)), ["other.so", "shadowfx.so"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.home, ".local/lib/shadowfx/frei0r"))),
                         ["LMX_Drop_Shadow.so", "shadowfx.so"])
        self.assertTrue(os.path.isfile(os.path.join(self.home, ".local/share/kdenlive/effects/frei0r_shadowfx.xml")))
        self.uninstall()
        self.assertEqual(snapshot(self.home), home)
        self.assertEqual(self.system_snapshot(), system)

    @unittest.skipUnless(HAVE_DPKG, "no dpkg")
    def test_a_system_install_sets_mlts_list_aside_and_gives_it_back(self):
        before = snapshot(self.temp, leave_out=["root/var/lib/dpkg"])
        for _ in range(2):
            self.install("--system")
        scale = os.path.join(self.root, SCALE)
        self.assertEqual(read(scale), MLT_LIST + ENTRY)
        self.assertEqual(read(scale + ".distrib"), MLT_LIST)
        self.assertIn("local diversion of /%s to /%s.distrib" % (SCALE, SCALE), self.diversions())
        self.assertEqual(self.verify(), "")
        for rel in ["meta.qml", "ui.qml"]:
            self.assertTrue(os.path.isfile(os.path.join(self.root, "usr/share/shotcut/qml/filters/shadowfx", rel)))
        self.uninstall()
        self.assertEqual(self.diversions(), "")
        self.assertEqual(self.verify(), "")
        self.assertEqual(snapshot(self.temp, leave_out=["root/var/lib/dpkg"]), before)

    @unittest.skipUnless(HAVE_DPKG, "no dpkg")
    def test_an_update_of_mlts_list_keeps_the_entry_and_an_install_again_takes_the_update_in(self):
        self.install("--system")
        update = MLT_LIST + "added:\n  1: 1.0\n"
        self.package("2", update)
        scale = os.path.join(self.root, SCALE)
        self.assertEqual(read(scale), MLT_LIST + ENTRY)
        self.assertEqual(read(scale + ".distrib"), update)
        self.assertEqual(self.verify(), "")
        self.install("--system")
        self.assertEqual(read(scale), update + ENTRY)
        self.uninstall()
        self.assertEqual(read(scale), update)
        self.assertEqual(self.verify(), "")

    @unittest.skipUnless(HAVE_DPKG, "no dpkg")
    def test_the_entry_an_earlier_install_appended_to_the_packages_file_goes(self):
        scale = os.path.join(self.root, SCALE)
        for install_first in (False, True):
            with self.subTest(install_first=install_first):
                with open(scale, "a") as f:
                    f.write(ENTRY)
                self.assertNotEqual(self.verify(), "")
                if install_first:
                    self.install("--system")
                    self.assertEqual(read(scale + ".distrib"), MLT_LIST)
                self.uninstall()
                self.assertEqual(read(scale), MLT_LIST)
                self.assertEqual(self.verify(), "")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
