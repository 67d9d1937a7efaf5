"""natjoin-spark under spark-submit, which gives the master:

spark-submit --master URL spark/submit.py [--parts] INPUT OUTPUT

Python finds the package natjoin_spark beside this file, or installed.
"""

import sys

from natjoin_spark.cli import main

sys.exit(main(sys.argv[1:], submitted=True))
