#!/usr/bin/python3
"""Fetches http://127.0.0.1:<port>/metrics, parses it with the Prometheus
client's text parser and prints one JSON object: "name{label=value,...}"
(labels sorted) -> value, plus "#type name" -> type. Exits 1 when the text
does not parse."""
import json
import sys
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

text = urllib.request.urlopen("http://127.0.0.1:%s/metrics" % sys.argv[1], timeout=10).read().decode("utf-8")
out = {}
try:
    for family in text_string_to_metric_families(text):
        out["#type " + family.name] = family.type
        for sample in family.samples:
            labels = ",".join("%s=%s" % item for item in sorted(sample.labels.items()))
            out["%s{%s}" % (sample.name, labels)] = sample.value
except Exception as error:  # the parser raises ValueError and others on bad text
    print("parse failed: %r\n%s" % (error, text))
    sys.exit(1)
print(json.dumps(out, sort_keys=True))
