"""The join a Spark user would write by hand, to compare natjoin-spark with:

    python spark_sql_join.py MASTER OUTPUT_DIR TABLE.csv ...

Reads each table from its CSV file (a header line of column names, every
value a string) with spark.read.csv, joins them from left to right on the
column names they share (a Cartesian product where they share none), and
writes the result with DataFrame.write.csv into OUTPUT_DIR, as part files.
Nothing else: no echo of the tables, no order of the rows, Spark's default
settings.
"""

import sys

from pyspark.sql import SparkSession


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    master, output, tables = argv[0], argv[1], argv[2:]
    spark = SparkSession.builder.master(master).appName("spark-sql-join").getOrCreate()
    try:
        frames = [spark.read.csv(path, header=True) for path in tables]
        result = frames[0]
        for frame in frames[1:]:
            shared = [c for c in result.columns if c in frame.columns]
            result = result.join(frame, shared) if shared else result.crossJoin(frame)
        result.write.mode("overwrite").csv(output)
    finally:
        spark.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
