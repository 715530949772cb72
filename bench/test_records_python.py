"""Times Python's json.dumps(indent=2) on the report that test_records_bench writes, for comparison
with BM_ReportJsonText and BM_WriteReportFiles.

    ORVANE_BENCH_REPORT_OUT=/tmp/report.json build/bench/test_records_bench --benchmark_filter=BM_WriteReportFiles
    python3 bench/test_records_python.py /tmp/report.json
"""
import json
import sys
import timeit

with open(sys.argv[1], encoding="utf-8") as f:
    value = json.load(f)
runs = 20
best = min(timeit.repeat(lambda: json.dumps(value, indent=2, ensure_ascii=False), number=1, repeat=runs))
print(f"json.dumps(indent=2): best of {runs}: {best * 1000:.1f} ms for {len(json.dumps(value, indent=2))} bytes")
