#!/usr/bin/python3
"""Writes the seed table of the TLS configuration export file fuzzer: a few
export files (whole, with comments and unknown elements, with attributes,
with entities, malformed), one "name<TAB>hex" line each.
Run: python3 make_seeds.py > seeds.tsv
"""

DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>\n'

ELEMENTS = [
    ("Name", "client"), ("Enabled", "true"), ("Description", "seed"),
    ("Type", "false"), ("CAFile", "/certs/ca.pem"), ("CAFilePath", "/certs"),
    ("CertificateFile", "/certs/client.pem"), ("CipherList", "HIGH:!aNULL"),
    ("PrivateKeyFile", "/certs/client.key"), ("PrivateKeyType", "RSA"),
    ("Protocols", "TLSv1.2 TLSv1.3"), ("VerifyDepth", "0"), ("VerifyPeer", "Yes"),
    ("VerifyHost", "false"), ("PrivateKeyPassword", "a2V5cGFzcw=="),
    ("Ciphersuites", "TLS_AES_128_GCM_SHA256"), ("TLSMinVersion", "TLSv1.2"),
    ("TLSMaxVersion", "TLSv1.3"),
]


def body(elements):
    return "".join("    <%s>%s</%s>\n" % (n, v, n) for n, v in elements)


def export(inner, root="SSLConfigsExport"):
    return DECLARATION + "<%s>\n  <SSLConfigs>\n%s  </SSLConfigs>\n</%s>\n" % (root, inner, root)


SEEDS = [
    ("full", export(body(ELEMENTS))),
    ("comments", export("    <!-- a <comment> -- -->\n" + body(ELEMENTS) + "<!---->\n")),
    ("unknown", export("<Extra><Inner>1</Inner></Extra><Flag/>\n" + body(ELEMENTS))),
    ("entities", export(body([(n, "/a&amp;b&lt;c" if n == "CAFile" else v) for n, v in ELEMENTS]))),
    ("attributes", DECLARATION + '<SSLConfigsExport version="2">\n<SSLConfigs>\n' + body(ELEMENTS)
     + "</SSLConfigs>\n<SSLConfigs>\n" + body(ELEMENTS[:3]) + "</SSLConfigs>\n</SSLConfigsExport>\n"),
    ("numbers", export(body([(n, "17" if n in ("Protocols", "TLSMaxVersion", "VerifyPeer") else v)
                             for n, v in ELEMENTS]))),
    ("unclosed", export(body(ELEMENTS) + "    <CAFile>/other.pem\n")),
    ("wrongroot", export(body(ELEMENTS), root="Configs")),
]

print("# name\tbytes (hex); made by make_seeds.py")
for name, text in SEEDS:
    print("%s\t%s" % (name, text.encode().hex()))
