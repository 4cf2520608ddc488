#!/usr/bin/python3
"""Writes the pre-parser fuzzers' seed table: one SQL statement per line, as
its text and its UTF-8 bytes in hex (the fuzz replay reads the last column).
Run: python3 make_sql_seeds.py > sql_seeds.tsv
"""

STATEMENTS = [
    "select * from t where a = -5",
    "select a, b from t where x = ? and y = :name and z = @p order by 2",
    "SELECT TOP 10 a FROM t WHERE b IN (1, 2, 3) AND c > (5)",
    "update t set x = round(y, 2), s = 'it''s' where id = 0x0A0b",
    "insert into t (a, b, c) values (1.5e3, -0.50, 007)",
    "select %sqlupper('abc'), %sqlstring(name, 20) from t",
    "select sum(x) over (partition by y rows between 2 preceding and current row) from t",
    "select json_array(1, 'a'), datepart('yy', d), cast(a as varchar(10)) from t",
    "select * from t where a = NULL_VALUE or b is null_value",
    "{? = call s.p(?, 'a', , :x)}",
    "{call Sample.Proc(?)}",
    "call p(1,,2)",
    "exec s.p 'a', -5 with recompile",
    "execute select 1",
    "explain alt stat select 1",
    "with x as (select 1), y as (select 2) insert into t select * from y",
    "/* note */ select 1 -- trailing\n from t",
    "select {fn now()}, {d '2024-01-01'}, {ts '2024-01-01 10:00:00'} from t",
    "select a not= b, c not[ d, e <> f, g || h, i -> j from \"t\" [x]",
    "set option x = 5",
    "commit work",
    "create table t (a int default 5)",
    "select ((5)), ((a)), ((5) + 1), (({fn now()})) from t",
    "(select a from t order by 2) union (select b from u)",
    "select 'abc",
    "select 1e",
    "select :1",
    "select /* open",
    "select \u00e9t\u00e9, \"d\u00e9j\u00e0\" from caf\u00e9",
]


def main():
    print("# sql\tutf-8 bytes (hex); made by make_sql_seeds.py")
    for sql in STATEMENTS:
        shown = sql.replace("\n", "\\n").replace("\t", "\\t")
        print("%s\t%s" % (shown, sql.encode("utf-8").hex().upper()))


if __name__ == "__main__":
    main()
