"""natjoin-spark under spark-submit, which gives the master:

spark-submit --master URL spark/submit.py [--parts] INPUT OUTPUT
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from natjoin_spark.cli import main  # noqa: E402

sys.exit(main(sys.argv[1:], submitted=True))
