import { Search } from 'lucide-react';
import { mergeClasses } from '../lib/mergeClasses';

// A filter box: the magnifier, then the text field.
export function SearchField({
  label,
  placeholder,
  value,
  onChange,
  className,
  width,
}: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  className?: string;
  width: string;
}) {
  return (
    <label className={mergeClasses('flex items-center gap-[6px] rounded-[4px] border border-border-subtle bg-app px-[8px]', className)}>
      <Search className="h-[14px] w-[14px] text-muted" aria-hidden />
      <input
        aria-label={label}
        className={mergeClasses('allow-select h-[28px] bg-transparent text-metadata text-primary outline-none', width)}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}
