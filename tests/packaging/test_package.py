#!/usr/bin/python3
"""Builds the Debian package from a configured and built tree, checks what it
holds and declares, and starts the packaged configurator from an unpacked copy
in a home folder of its own: it must make ~/LUMTA with the shipped resources and
test pictures, find them there, and keep a file that the user has changed; and
every packaged program tells the package's version.

  test_package.py --build-dir BUILD --cpack CPACK --source-dir SOURCE

Exits 77 (skipped) where dpkg-deb or dpkg-shlibdeps is missing."""

import argparse
import configparser
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SKIPPED = 77
RESOURCES = ["device_types.txt", "icon.ico", "list_of_operators.txt", "logo.png", "pcb_versions.txt"]
PICTURES = [f"{n:03d}.bmp" for n in range(10)]
# Packages that dpkg-shlibdeps must have found for the libraries the programs link.
LIBRARY_PACKAGES = ["libqt5widgets5", "libqt5gui5", "libqt5core5a", "libqt5serialport5", "libqt5xml5",
                    "libmodbus5", "libzip4"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode != 0:
        raise Failure(f"{' '.join(command)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


def png_size(path):
    with open(path, "rb") as file:
        header = file.read(24)
    check(header[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG file")
    return struct.unpack(">II", header[16:24])


def build_package(arguments, folder):
    run([arguments.cpack, "-G", "DEB", "-B", folder, "--config",
         os.path.join(arguments.build_dir, "CPackConfig.cmake")], cwd=arguments.build_dir)
    packages = glob.glob(os.path.join(folder, "lumta-configurator_*.deb"))
    check(len(packages) == 1, f"expected one lumta-configurator_*.deb in {folder}, found {packages}")
    return packages[0]


def package_names(relations):
    """The package names of a Depends-like field, alternatives included, without their versions."""
    return [entry.strip().split(" ")[0] for entry in relations.replace("|", ",").split(",") if entry.strip()]


def check_control(package):
    fields = {}
    for name in ["Package", "Version", "Depends", "Recommends"]:
        fields[name] = run(["dpkg-deb", "-f", package, name]).stdout.strip()
    check(fields["Package"] == "lumta-configurator", f"Package: {fields['Package']}")
    check(os.path.basename(package).startswith(f"lumta-configurator_{fields['Version']}_"),
          f"file name {package} against version {fields['Version']}")
    depends = package_names(fields["Depends"])
    # What the programs load at run time, which dpkg-shlibdeps cannot see: the font, Qt's Russian texts, and the
    # SQL driver of the production store's SQLite file.
    for needed in LIBRARY_PACKAGES + ["fonts-liberation2", "qttranslations5-l10n", "libqt5sql5-sqlite"]:
        check(needed in depends, f"Depends lacks {needed}: {fields['Depends']}")
    recommends = package_names(fields["Recommends"])
    for wanted in ["xdg-utils", "libqt5sql5-psql"]:
        check(wanted in recommends, f"Recommends lacks {wanted}: {fields['Recommends']}")


def check_contents(package, root, build_dir):
    listed = run(["dpkg-deb", "-c", package]).stdout
    run(["dpkg-deb", "-x", package, root])
    usr = os.path.join(root, "usr")
    expected = ["bin/lumta-configurator", "bin/lumta-display-sim",
                "libexec/lumta-configurator/lumta-configurator",
                "share/applications/lumta-configurator.desktop",
                "share/icons/hicolor/16x16/apps/lumta-configurator.png",
                "share/icons/hicolor/32x32/apps/lumta-configurator.png"]
    expected += [f"share/lumta-configurator/resources/{name}" for name in RESOURCES]
    expected += [f"share/lumta-configurator/test_pictures/{name}" for name in PICTURES]
    # The command-line program, where this tree builds it.
    if os.path.exists(os.path.join(build_dir, "lumta-ctl")):
        expected.append("bin/lumta-ctl")
    for path in expected:
        check(f"./usr/{path}\n" in listed or listed.endswith(f"./usr/{path}"), f"the package lacks /usr/{path}")
    for program in ["bin/lumta-configurator", "bin/lumta-display-sim", "libexec/lumta-configurator/lumta-configurator"]:
        check(os.access(os.path.join(usr, program), os.X_OK), f"/usr/{program} is not executable")
    for size in (16, 32):
        icon = os.path.join(usr, f"share/icons/hicolor/{size}x{size}/apps/lumta-configurator.png")
        check(png_size(icon) == (size, size), f"{icon} is {png_size(icon)}, not {size} x {size}")

    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(os.path.join(usr, "share/applications/lumta-configurator.desktop"), encoding="utf-8")
    desktop = entry["Desktop Entry"]
    check(desktop.get("Type") == "Application", "desktop entry: Type")
    check(os.path.exists(os.path.join(usr, "bin", desktop.get("Exec", "").split(" ")[0])),
          f"desktop entry: Exec={desktop.get('Exec')} is not a program of the package")
    check(desktop.get("Icon") == "lumta-configurator", f"desktop entry: Icon={desktop.get('Icon')}")
    return usr, desktop.get("Exec")


def start_configurator(usr, exec_line, home):
    """The desktop entry's command, as a desktop would run it, with the start-up probe."""
    environment = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen", LUMTA_STARTUP_PROBE="1",
                       LUMTA_SERIAL_PORTS="/dev/ttyLUMTA-package-test",
                       PATH=os.path.join(usr, "bin") + os.pathsep + os.environ.get("PATH", ""))
    result = subprocess.run(exec_line.split(" "), capture_output=True, text=True, env=environment, cwd="/",
                            timeout=120)
    check(result.returncode == 0 and "startup_ms=" in result.stderr,
          f"{exec_line} did not start ({result.returncode}):\n{result.stdout}{result.stderr}")
    check("Проверяемые файлы отсутствуют" not in result.stdout,
          f"the configurator did not find its icon and logo:\n{result.stdout}")
    return result


def check_user_folder(usr, exec_line, source_dir, home):
    start_configurator(usr, exec_line, home)
    folder = os.path.join(home, "LUMTA")
    for name in RESOURCES:
        with open(os.path.join(folder, "resources", name), "rb") as copied, \
                open(os.path.join(source_dir, "resources", name), "rb") as shipped:
            check(copied.read() == shipped.read(), f"~/LUMTA/resources/{name} differs from the shipped file")
    check(sorted(os.listdir(os.path.join(folder, "test_pictures"))) == PICTURES, "~/LUMTA/test_pictures")

    operators = os.path.join(folder, "resources", "list_of_operators.txt")
    with open(operators, "w", encoding="utf-8") as file:
        file.write("Новиков Н.Н.\n")
    os.remove(os.path.join(folder, "test_pictures", "009.bmp"))
    start_configurator(usr, exec_line, home)
    with open(operators, encoding="utf-8") as file:
        check(file.read() == "Новиков Н.Н.\n", "a second start replaced the user's list of operators")
    check(os.path.exists(os.path.join(folder, "test_pictures", "009.bmp")), "a missing test picture was not restored")


def check_versions(package, usr, home):
    """Every packaged program tells the package's version: both come from project() in CMakeLists.txt."""
    version = run(["dpkg-deb", "-f", package, "Version"]).stdout.strip()
    programs = ["lumta-configurator", "lumta-display-sim"]
    if os.path.exists(os.path.join(usr, "bin", "lumta-ctl")):
        programs.append("lumta-ctl")
    for program in programs:
        result = run([os.path.join(usr, "bin", program), "--version"], env=dict(os.environ, HOME=home))
        check(result.stdout == f"{program} {version}\n",
              f"{program} --version prints {result.stdout!r}; the package's version is {version}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--source-dir", required=True)
    arguments = parser.parse_args()
    for tool in ["dpkg-deb", "dpkg-shlibdeps"]:
        if not shutil.which(tool):
            print(f"{tool} is missing: the Debian package is not built here")
            return SKIPPED

    with tempfile.TemporaryDirectory() as folder:
        try:
            package = build_package(arguments, os.path.join(folder, "package"))
            check_control(package)
            usr, exec_line = check_contents(package, os.path.join(folder, "root"), arguments.build_dir)
            home = os.path.join(folder, "home")
            os.mkdir(home)
            check_user_folder(usr, exec_line, arguments.source_dir, home)
            check_versions(package, usr, home)
            result = run([os.path.join(usr, "bin", "lumta-display-sim"), "--help"])
            check("--link" in result.stdout, "lumta-display-sim --help")
        except Failure as failure:
            print(f"FAIL: {failure}")
            return 1
    print(f"PASS: {os.path.basename(package)} holds and declares what it must; the packaged configurator "
          "starts in ~/LUMTA; its programs tell its version")
    return 0


if __name__ == "__main__":
    sys.exit(main())
