#!/usr/bin/python3
"""Writes the known answers for lifted numbers with an exponent: the text a
statement holds and the text its parameter gets, which is Python's
'%.*g' at the least precision from 6 on that reads back as the same double.
Run: python3 make_lifted_numbers.py > lifted_numbers.tsv
"""

INPUTS = [
    "1e2", "1e6", "1.5E-3", "1.23456789e2", "1.5e3", "1E+2", "+1e2", "-1e2", "0e0", "-0e0",
    "1e-4", "1e-5", "1.5e-5", "9.999999e5", "9.9999999e5", "1e15", "1e16", "1e17", "1e21", "1e22",
    "123456789e0", "1.0000001e0", "0.1e1", ".5e1", "5.e0", "3.141592653589793e0", "2.718281828459045E0",
    "1.7976931348623157e308", "2.2250738585072014e-308", "0.30000000000000004e0", "1e100", "12345678901234567890e0",
    "7e-10", "6.02214076e23", "1.602176634e-19", "100e-2", "1.1e1", "-7.25e-3", "000012e1", "1.5e+03",
]


def lifted(text):
    value = float(text)
    for precision in range(6, 18):
        shown = '%.*g' % (precision, value)
        if float(shown) == value:
            return shown
    raise AssertionError(text)


def main():
    print("# number text\tlifted value (%g layout, least exact precision >= 6); made by make_lifted_numbers.py")
    for text in INPUTS:
        print("%s\t%s" % (text, lifted(text)))


if __name__ == "__main__":
    main()
