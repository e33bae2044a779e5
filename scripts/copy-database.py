#!/usr/bin/python3
"""Copies one database (documents and secondary indexes) from one server to another.

Usage: copy-database.py SOURCE_URI TARGET_URI DATABASE
The sandbox uses it to give the second server the sample data of the first: the MongoDB shell
does not speak the second server's older protocol.
"""
import sys

import pymongo


def main():
    source_uri, target_uri, name = sys.argv[1:4]
    source = pymongo.MongoClient(source_uri, serverSelectionTimeoutMS=5000)[name]
    target = pymongo.MongoClient(target_uri, serverSelectionTimeoutMS=5000)[name]
    for coll in source.list_collection_names():
        docs = list(source[coll].find())
        target.drop_collection(coll)
        if docs:
            target[coll].insert_many(docs, ordered=True)
        for index in source[coll].list_indexes():
            if index["name"] == "_id_":
                continue
            options = {k: v for k, v in index.items() if k not in ("v", "key", "ns")}
            target[coll].create_index(list(index["key"].items()), **options)


if __name__ == "__main__":
    main()
