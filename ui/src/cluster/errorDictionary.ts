import { defineDictionary } from "../frame/i18n";

// The cluster area error texts ("cluster."); filled with the cluster view.
export const clusterErrorDictionary = defineDictionary({ en: {}, es: {}, pt: {}, zh: {} });
