"""natjoin's whole job on Spark's DataFrame engine: the same output, byte for
byte, for files past one machine's memory."""
