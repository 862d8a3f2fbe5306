#!/usr/bin/env python3
"""The install of the frei0r filter into folders of the test's own, and the host files it
puts in place (Kdenlive's effect file, Shotcut's filter folder, MLT's scale entry) checked
against the parameter list of the installed filter itself, read through its frei0r entry
points."""
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SOURCE, BUILD = sys.argv[1], sys.argv[2]
F0R_BOOL, F0R_DOUBLE, F0R_COLOR = 0, 1, 2


class PluginInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("author", ctypes.c_char_p), ("plugin_type", ctypes.c_int),
                ("color_model", ctypes.c_int), ("frei0r_version", ctypes.c_int), ("major_version", ctypes.c_int),
                ("minor_version", ctypes.c_int), ("num_params", ctypes.c_int), ("explanation", ctypes.c_char_p)]


class ParamInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int), ("explanation", ctypes.c_char_p)]


class Color(ctypes.Structure):
    _fields_ = [("r", ctypes.c_float), ("g", ctypes.c_float), ("b", ctypes.c_float)]


class Param:
    """One parameter as the filter lists it, with its default from a new instance and, for a
    number, the top of the range that [0, 1] spans as its explanation gives it."""

    def __init__(self, index, info, default):
        self.index, self.name, self.type = index, info.name.decode(), info.type
        self.explanation = info.explanation.decode()
        self.default = default
        self.top = None
        m = re.search(r"0 to 1 is 0 to (\d+(?:\.\d+)?) (degrees|pixels|percent)", self.explanation)
        if m:
            self.top, self.unit = float(m.group(1)), m.group(2)


def read(path):
    with open(path) as f:
        return f.read()


def read_filter(path):
    lib = ctypes.CDLL(path)
    lib.f0r_construct.restype = ctypes.c_void_p
    lib.f0r_construct.argtypes = [ctypes.c_uint, ctypes.c_uint]
    lib.f0r_get_param_value.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
    lib.f0r_destruct.argtypes = [ctypes.c_void_p]
    assert lib.f0r_init() == 1
    info = PluginInfo()
    lib.f0r_get_plugin_info(ctypes.byref(info))
    instance = lib.f0r_construct(64, 48)
    params = []
    for i in range(info.num_params):
        p = ParamInfo()
        lib.f0r_get_param_info(ctypes.byref(p), i)
        if p.type == F0R_COLOR:
            c = Color()
            lib.f0r_get_param_value(instance, ctypes.byref(c), i)
            default = (c.r, c.g, c.b)
        else:
            d = ctypes.c_double()
            lib.f0r_get_param_value(instance, ctypes.byref(d), i)
            default = d.value
        params.append(Param(i, p, default))
    lib.f0r_destruct(instance)
    return info.name.decode(), params


class InstalledFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="frei0r_install_")
        cls.home = os.path.join(cls.temp, "home")
        cls.root = os.path.join(cls.temp, "root")
        mlt = os.path.join(cls.root, "usr/share/mlt-7/frei0r")
        os.makedirs(mlt)
        # A system with Shotcut, and dpkg to set MLT's list aside.
        os.makedirs(os.path.join(cls.root, "usr/share/shotcut/qml/filters"))
        os.makedirs(os.path.join(cls.root, "var/lib/dpkg"))
        open(os.path.join(cls.root, "var/lib/dpkg/status"), "w").close()
        cls.scale = os.path.join(mlt, "resolution_scale.yml")
        with open(cls.scale, "w") as f:
            f.write("# plugin:\n#   parameter#: factor\nIIRblur:\n  0: 1.7\n")
        # An earlier install put the filter and the module into the frei0r folder itself.
        cls.lib = os.path.join(cls.home, ".frei0r-1/lib")
        os.makedirs(cls.lib)
        for name in ("shadowfx.so", "LMX_Drop_Shadow.so"):
            shutil.copyfile(os.path.join(BUILD, "LMX_Drop_Shadow.so"), os.path.join(cls.lib, name))
        script = os.path.join(SOURCE, "scripts/install-frei0r.sh")
        # Twice: a second install changes nothing.
        for _ in range(2):
            subprocess.run([script, BUILD, "--user-dir", cls.home, "--system", "--root", cls.root], check=True,
                           stdout=subprocess.DEVNULL, env=dict(os.environ, HOME=cls.home))
        cls.files = os.path.join(cls.home, ".local/lib/shadowfx/frei0r")
        cls.name, cls.params = read_filter(os.path.join(cls.lib, "shadowfx.so"))
        cls.by_name = {p.name: p for p in cls.params}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp, ignore_errors=True)

    def test_filter_and_module_side_by_side_and_the_filter_linked_alone(self):
        self.assertEqual(sorted(os.listdir(self.files)), ["LMX_Drop_Shadow.so", "shadowfx.so"])
        # Hosts load every shared object in their frei0r folder: it holds the filter's link alone.
        self.assertEqual(os.listdir(self.lib), ["shadowfx.so"])
        self.assertEqual(os.readlink(os.path.join(self.lib, "shadowfx.so")), os.path.join(self.files, "shadowfx.so"))
        # The filter, loaded through its link, found the module to give the defaults: the
        # Distance a new instance holds is 5 px.
        self.assertAlmostEqual(self.by_name["Distance"].default * self.by_name["Distance"].top, 5)

    def test_kdenlive_effect_lists_every_parameter_in_its_units(self):
        path = os.path.join(self.home, ".local/share/kdenlive/effects/frei0r_shadowfx.xml")
        effect = ET.parse(path).getroot()
        self.assertEqual(effect.get("tag"), "frei0r." + self.name)
        self.assertEqual(effect.get("id"), "frei0r." + self.name)
        declared = effect.findall("parameter")
        self.assertEqual([d.get("name") for d in declared], [p.name for p in self.params])
        for d, p in zip(declared, self.params):
            with self.subTest(p.name):
                self.assertEqual(d.findtext("name"), p.name)
                if p.type == F0R_COLOR:
                    self.assertEqual(d.get("type"), "color")
                    want = "0x%02x%02x%02xff" % tuple(round(c * 255) for c in p.default)
                    self.assertEqual(d.get("default").lower(), want)
                elif p.type == F0R_BOOL:
                    self.assertEqual(d.get("type"), "bool")
                    self.assertEqual(float(d.get("default")), p.default)
                else:
                    self.assertEqual(d.get("type"), "animated")  # keyframes
                    self.assertIsNotNone(p.top, p.explanation)
                    # Shown as value × factor: 0 to the top of the range in real units.
                    self.assertEqual(float(d.get("min")), 0)
                    self.assertEqual(float(d.get("max")), p.top)
                    self.assertEqual(float(d.get("factor")), p.top)
                    self.assertAlmostEqual(float(d.get("default")) * p.top, p.default * p.top, places=6)

    def test_shotcut_filter_keyframes_and_panel_match_the_parameters(self):
        folder = os.path.join(self.root, "usr/share/shotcut/qml/filters/shadowfx")
        meta = read(os.path.join(folder, "meta.qml"))
        ui = read(os.path.join(folder, "ui.qml"))
        self.assertIn("mlt_service: 'frei0r.%s'" % self.name, meta)
        self.assertIn("qml: 'ui.qml'", meta)
        keyed = re.findall(r"Parameter \{\s*name: qsTr\('([^']*)'\)\s*property: '(\d+)'\s*isCurve: true\s*"
                           r"minimum: 0\s*maximum: 1\s*\}", meta)
        numbers = [p for p in self.params if p.type == F0R_DOUBLE]
        self.assertEqual(keyed, [(p.name, str(p.index)) for p in numbers])
        simple = re.search(r"simpleProperties: \[([^\]]*)\]", meta).group(1)
        self.assertEqual(re.findall(r"'(\d+)'", simple), [str(p.index) for p in numbers])
        # Every parameter has its property in the panel; each number's slider spans its
        # range in real units, and its default is the filter's.
        props = dict(re.findall(r"property string (\w+)Param: '(\d+)'", ui))
        self.assertEqual(sorted(int(v) for v in props.values()), [p.index for p in self.params])
        for key, index in props.items():
            p = self.params[int(index)]
            with self.subTest(p.name):
                if p.type != F0R_DOUBLE:
                    continue
                top = re.search(r"id: %sSlider\s*minimumValue: 0\s*maximumValue: (\d+)" % key, ui)
                self.assertIsNotNone(top, key)
                self.assertEqual(float(top.group(1)), p.top)
                default = re.search(r"property double %sDefault: ([\d. /]+)\n" % key, ui).group(1)
                parts = [float(x) for x in default.split("/")]
                value = parts[0] / parts[1] if len(parts) == 2 else parts[0]
                self.assertAlmostEqual(value, p.default, places=9)

    def test_mlt_scales_distance_and_blur_once(self):
        text = read(self.scale)
        self.assertTrue(text.startswith("# plugin:\n#   parameter#: factor\nIIRblur:\n  0: 1.7\n"), text)
        self.assertEqual(text.count("\n%s:\n" % self.name), 1, text)
        entry = text.split("\n%s:\n" % self.name)[1]
        scaled = [int(i) for i, f in re.findall(r"^  (\d+): (1\.0)$", entry, re.M)]
        self.assertEqual(scaled, [self.by_name["Distance"].index, self.by_name["Blur"].index])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
