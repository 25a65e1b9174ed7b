"""tools/demo on the sample product beside the README's samples of what it prints: the ngen lines
that ProcessFiles' script asked for, tovrik-check's report, and InstallNativeImagesW's report.
Each sample is the fenced block after a marker line `<!-- demo output: NAME -->`, and shows a
checkout at /src/tovrik, which Wine names Z:\\src\\tovrik: the demo's folder and the build's are
named so before the comparison. One run of the demo, under code page 1252 as the samples show."""

import os
import re
import subprocess
import unittest

from harness import BUILD, PREFIX, WineTest, windows_path
from installers.check_snippets import REPOSITORY, snippets

DEMO = REPOSITORY / "tools" / "demo"
README = REPOSITORY / "README.md"
MARKER = re.compile(r"^<!-- demo output: (\S+) -->$")
# Each sample's name: the file the demo leaves in its folder, and the file's encoding.
OUTPUTS = {"process-files": ("ngen.log", "cp1252"),
           "check": ("check.txt", "cp1252"),
           "report": ("Demo Product/native-images.log", "utf-8")}
SHOWN_DEMO = r"Z:\src\tovrik\build\demo"
SHOWN_BUILD = r"Z:\src\tovrik\build\win32"


class ReadmeSamples(WineTest):
    maxDiff = None

    def samples(self):
        found = {}
        for number, name, block in snippets(README.read_text(encoding="utf-8"), MARKER):
            self.assertNotIn(name, found, f"README.md:{number}: a second sample of {name}")
            self.assertIsNotNone(block, f"README.md:{number}: no fenced block after the marker")
            found[name] = block
        self.assertEqual(sorted(found), sorted(OUTPUTS))
        return found

    def test_the_readme_shows_what_the_demo_prints(self):
        samples = self.samples()
        demo = self.root / "demo"
        env = dict(os.environ, LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8")
        result = subprocess.run([str(DEMO), "--outputs", str(demo), str(BUILD), str(PREFIX)],
                                env=env, capture_output=True, timeout=900)
        self.assertEqual(result.returncode, 0, (result.stdout + result.stderr).decode("latin-1"))
        for name, (file, encoding) in OUTPUTS.items():
            with self.subTest(name):
                text = (demo / file).read_bytes().decode(encoding).replace("\r\n", "\n")
                text = text.replace(windows_path(demo), SHOWN_DEMO)
                text = text.replace(windows_path(BUILD), SHOWN_BUILD)
                self.assertEqual(samples[name], text.rstrip("\n"))


if __name__ == "__main__":
    unittest.main()
