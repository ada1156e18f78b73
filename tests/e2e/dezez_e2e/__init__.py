"""The end-to-end harness: real X servers and the launcher in them (x11),
publishers in private network namespaces (publisher), the stand-in runtime's
record (stand_in_record), the base class of the start-sequence and fault
tests (start_case), and the one command line of every test module (cli).

CTest puts tests/e2e on PYTHONPATH; test modules import from this package.
"""
