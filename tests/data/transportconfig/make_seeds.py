#!/usr/bin/python3
"""Writes seeds.tsv, the seed inputs of the configuration-file fuzzer: each
is a section name, a newline, and a configuration file's text (TLS
configuration and server definitions), hex-encoded in the last column.
Run: python3 make_seeds.py > seeds.tsv
"""

SEEDS = [
    ("client", "Client", "[Client]\nProtocols=48\nVerifyPeer=1\nCAfile=/etc/ca.pem\nVerifyHost=1\n"),
    ("server", "Server",
     "# comment\n[Other]\nRole=0\n[ Server ]\nRole = 1\nCertFile=/c.pem\nKeyFile=/k.pem\n"
     "Password=pass phrase\nCipherList=HIGH: !aNULL\n;c\n[Next]\nKeyType=3\n"),
    ("no equals", "A", "[A]\nPassword secret\nVerifyPeer\nCAfle=/typo\nCAfile=/ca.pem\n"),
    ("definition tls", "Secure",
     "[Secure]\nAddress=127.0.0.1\nPort=1972\nSSLConfig=Client\nConnectionSecurityLevel=10\n"),
    ("definition names", "K",
     "[K]\nAddress=host.example\nPort=1972\nServicePrincipalName=tavo/host\n"
     "ConnectionSecurityLevel=auth_encrypt\nSSLConfg=x\n"),
    ("definition bad level", "B", "[B]\nAddress=a\nConnectionSecurityLevel=4294967306\n"),
    ("definition level 11", "B", "[B]\nConnectionSecurityLevel=ssl_immediate\n"),
    ("long line", "A", "[A]\nCertFile=" + "c" * 300 + "\nRole=1\n"),
    ("no final newline", "A", "[A]\nKeyType=1\nRole=1"),
    ("empty", "A", ""),
]


def main():
    print("# name\tsection and file (hex); made by make_seeds.py")
    for name, section, text in SEEDS:
        print("%s\t%s" % (name, (section + "\n" + text).encode().hex()))


if __name__ == "__main__":
    main()
