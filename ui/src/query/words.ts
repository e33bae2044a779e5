// Word lists of the query editor language. Order matters: it is the order of
// the completion list, and the stage list is also the aggregation builder's
// choice of stages.

// Aliases the reader also accepts (ObjectID, Long, Int32, NumberDouble,
// Double) are left out on purpose: they are neither highlighted nor offered.
export const CONSTRUCTORS = [
  "ObjectId",
  "ISODate",
  "Date",
  "NumberLong",
  "NumberInt",
  "NumberDecimal",
  "Decimal128",
  "UUID",
  "BinData",
  "Timestamp",
  "RegExp",
  "MinKey",
  "MaxKey",
] as const;

export const KEYWORDS = ["true", "false", "null", "undefined", "new", "Infinity", "NaN"] as const;

export const QUERY_OPERATORS = [
  "$eq", "$ne", "$gt", "$gte", "$lt", "$lte", "$in", "$nin", "$and", "$or", "$nor", "$not",
  "$exists", "$type", "$regex", "$options", "$expr", "$elemMatch", "$size", "$all", "$text",
  "$search", "$mod", "$where", "$geoWithin", "$geoIntersects", "$near", "$nearSphere",
] as const;

export const UPDATE_OPERATORS = [
  "$set", "$unset", "$inc", "$mul", "$rename", "$min", "$max", "$currentDate", "$setOnInsert",
  "$push", "$pull", "$pullAll", "$addToSet", "$pop", "$each", "$slice", "$sort", "$position",
] as const;

export const AGGREGATION_STAGES = [
  "$match", "$project", "$group", "$sort", "$limit", "$skip", "$unwind", "$lookup", "$addFields",
  "$set", "$unset", "$count", "$facet", "$bucket", "$bucketAuto", "$sortByCount", "$replaceRoot",
  "$replaceWith", "$sample", "$out", "$merge", "$unionWith", "$graphLookup", "$geoNear",
  "$setWindowFields", "$densify", "$fill", "$redact", "$documents", "$collStats", "$indexStats",
] as const;

export const EXPRESSION_OPERATORS = [
  "$sum", "$avg", "$min", "$max", "$first", "$last", "$push", "$addToSet", "$count", "$concat",
  "$substr", "$toUpper", "$toLower", "$cond", "$ifNull", "$switch", "$dateToString", "$year",
  "$month", "$dayOfMonth", "$hour", "$add", "$subtract", "$multiply", "$divide", "$round",
  "$arrayElemAt", "$filter", "$map", "$reduce", "$size", "$toString", "$toInt", "$toDouble",
  "$toDate", "$toObjectId", "$mergeObjects", "$objectToArray", "$arrayToObject", "$split", "$trim",
  "$dateFromString", "$dateDiff", "$dateAdd", "$literal", "$let", "$setUnion", "$in",
] as const;

// The four lists in the order query, update, stages, expressions; an operator
// that appears in several lists keeps its first place.
export const ALL_OPERATORS: readonly string[] = [
  ...new Set<string>([
    ...QUERY_OPERATORS,
    ...UPDATE_OPERATORS,
    ...AGGREGATION_STAGES,
    ...EXPRESSION_OPERATORS,
  ]),
];
