"""Packs the test check program as the Access Point serves it.

pack_program.py OUT PROGRAM [SCRIPT]: a zip archive holding PROGRAM as
ProbexWindows/ProbexWindows.exe and, when given, the text file SCRIPT as ProbexWindows/ProbexWindows.script.
"""
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    archive.write(sys.argv[2], "ProbexWindows/ProbexWindows.exe")
    if len(sys.argv) > 3:
        archive.write(sys.argv[3], "ProbexWindows/ProbexWindows.script")
