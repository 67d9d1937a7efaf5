"""`python -m natjoin_spark [--master URL] [--parts] INPUT OUTPUT`: the
command natjoin-spark (see cli.main)."""

import sys

from .cli import main

sys.exit(main())
