import { LoaderCircle } from "lucide-react";

export function Spinner() {
  return <LoaderCircle size={16} className="spinner" aria-hidden="true" />;
}
